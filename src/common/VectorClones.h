// Builds of one function for several x86 instruction sets, the best of which
// the loader picks for the machine (GCC only; elsewhere one build), and the
// 32-byte vectors they work on through the compiler's vector extension.
#pragma once

#include <cstdint>

typedef uint8_t U8x32 __attribute__((vector_size(32)));

// The vectors stay inside the function that makes them: none crosses a call, so
// the compiler's note on the ABI of 32-byte vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// AVX-512 (x86-64-v4) runs the 32-byte vectors with fewer instructions: it joins
// masks by three-way logic. The thread sanitizer's runtime is not ready when the
// loader picks a clone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TOLVANE_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "ssse3", "default")))
#else
#define TOLVANE_VECTOR_CLONES
#endif
