// Builds of one function for several x86 instruction sets, of which the program
// runs the best the processor has (GCC on x86-64; elsewhere one build), and the
// 32-byte vectors they work on through the compiler's vector extension.
#pragma once

#include <atomic>
#include <cstdint>

typedef uint8_t U8x32 __attribute__((vector_size(32)));

// Helpers that take vectors are inlined into each build, at every optimisation
// level, and none returns one: the builds pass 32-byte vectors in different
// registers or through memory, so a call between them reads the wrong one (the
// compiler warns of each function that returns a vector). Inlined, they also use
// the build's instructions.
#define TOLVANE_LANE_HELPER inline __attribute__((always_inline))

/// The instruction sets a vector function is built for, each a superset of the
/// one before. AVX-512 (x86-64-v4) runs the 32-byte vectors with fewer
/// instructions: it joins masks by three-way logic.
enum class TVectorLevel : uint8_t { Baseline, Ssse3, Avx2, Avx512 };
inline constexpr TVectorLevel VectorLevels[] = {TVectorLevel::Baseline, TVectorLevel::Ssse3,
                                                TVectorLevel::Avx2, TVectorLevel::Avx512};

/// "baseline", "SSSE3", "AVX2", "AVX-512".
const char* VectorLevelName(TVectorLevel level);

/// Whether this program has builds for `level` and the processor runs them.
bool VectorLevelRuns(TVectorLevel level);

/// The best level that runs here.
TVectorLevel BestVectorLevel();

/// Makes every vector function run its build for `level` from now on, so that
/// tests reach each build; false (and nothing changed) when the level does not
/// run here. The program itself never calls it.
bool ForceVectorLevel(TVectorLevel level);

namespace VectorDispatch {
inline constexpr uint8_t Unknown = 0xFF;
/// The level the vector functions run; `Unknown` until the first call.
extern std::atomic<uint8_t> Current;
/// Sets `Current` to the best level and returns it.
uint8_t Choose();
}  // namespace VectorDispatch

/// The level whose builds the vector functions run.
inline TVectorLevel CurrentVectorLevel() {
  uint8_t level = VectorDispatch::Current.load(std::memory_order_relaxed);
  if (level == VectorDispatch::Unknown) [[unlikely]]
    level = VectorDispatch::Choose();
  return static_cast<TVectorLevel>(level);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TOLVANE_VECTOR_BUILDS 1
#else
#define TOLVANE_VECTOR_BUILDS 0
#endif

/// A function object that runs `Body` built for each level: `Body` is a
/// `TOLVANE_VECTOR_BODY` function, inlined into one build per level, and the
/// call goes to the build of `CurrentVectorLevel()`. Declared as
/// `constexpr TVectorBuilds<NameBody> Name;` and called as `Name(...)`.
template <auto Body>
class TVectorBuilds;

template <typename TResult, typename... TArgs, TResult (*Body)(TArgs...)>
class TVectorBuilds<Body> {
 public:
  TResult operator()(TArgs... args) const {
    return Builds[static_cast<uint8_t>(CurrentVectorLevel())](args...);
  }

 private:
  static TResult Baseline(TArgs... args) { return Body(args...); }
#if TOLVANE_VECTOR_BUILDS
  __attribute__((target("ssse3"))) static TResult Ssse3(TArgs... args) {
    return Body(args...);
  }
  __attribute__((target("avx2"))) static TResult Avx2(TArgs... args) {
    return Body(args...);
  }
  __attribute__((target("arch=x86-64-v4"))) static TResult Avx512(TArgs... args) {
    return Body(args...);
  }
  static constexpr TResult (*Builds[])(TArgs...) = {Baseline, Ssse3, Avx2, Avx512};
#else
  // Only the baseline runs (`VectorLevelRuns`); the compiler splits the vectors
  // as the target needs.
  static constexpr TResult (*Builds[])(TArgs...) = {Baseline, Baseline, Baseline, Baseline};
#endif
};

/// A function that `TVectorBuilds` builds once per level.
#define TOLVANE_VECTOR_BODY TOLVANE_LANE_HELPER
