// The choice of the vector functions' builds.
#include "common/VectorClones.h"

// Holds the one process-wide level by which each vector function picks its build. The first
// `CurrentVectorLevel` call finds `Unknown` and settles the level through `Choose`;
// `ForceVectorLevel` overwrites it at any time.
std::atomic<uint8_t> VectorDispatch::Current{VectorDispatch::Unknown};

const char* VectorLevelName(TVectorLevel level) {
  switch (level) {
    case TVectorLevel::Baseline:
      return "baseline";
    case TVectorLevel::Ssse3:
      return "SSSE3";
    case TVectorLevel::Avx2:
      return "AVX2";
    case TVectorLevel::Avx512:
      return "AVX-512";
  }
  return "?";
}

TVectorLevel BestVectorLevel() {
#if TOLVANE_VECTOR_BUILDS
  __builtin_cpu_init();
  // Asked from the widest set down, since a processor with AVX2 has SSSE3 too.
  if (__builtin_cpu_supports("x86-64-v4")) return TVectorLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return TVectorLevel::Avx2;
  if (__builtin_cpu_supports("ssse3")) return TVectorLevel::Ssse3;
#endif
  return TVectorLevel::Baseline;
}

bool VectorLevelRuns(TVectorLevel level) {
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(BestVectorLevel());
}

bool ForceVectorLevel(TVectorLevel level) {
  if (!VectorLevelRuns(level)) return false;
  VectorDispatch::Current.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  return true;
}

uint8_t VectorDispatch::Choose() {
  // A level forced meanwhile stays.
  uint8_t level = Unknown;
  // On success `level` still holds `Unknown`, so the result is read back from `Current`; on
  // failure the exchange has loaded the level found there.
  if (Current.compare_exchange_strong(level, static_cast<uint8_t>(BestVectorLevel()),
                                      std::memory_order_relaxed))
    return Current.load(std::memory_order_relaxed);
  return level;
}
