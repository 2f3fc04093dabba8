// Builds of one function for several x86 instruction sets, the best of which
// the loader picks for the machine (GCC only; elsewhere one build), and the
// 32-byte vectors they work on through the compiler's vector extension.
#pragma once

#include <cstdint>

typedef uint8_t U8x32 __attribute__((vector_size(32)));

// Helpers that take vectors are inlined into each build, at every optimisation
// level, and none returns one: the builds pass 32-byte vectors in different
// registers or through memory, so a call between them reads the wrong one (the
// compiler warns of each function that returns a vector). Inlined, they also use
// the build's instructions.
#define TOLVANE_LANE_HELPER inline __attribute__((always_inline))

// AVX-512 (x86-64-v4) runs the 32-byte vectors with fewer instructions: it joins
// masks by three-way logic. The thread sanitizer's runtime is not ready when the
// loader picks a clone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TOLVANE_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "ssse3", "default")))
#else
#define TOLVANE_VECTOR_CLONES
#endif
