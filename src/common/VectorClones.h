// Builds of one function for several x86 instruction sets, the best of which
// the loader picks for the machine (GCC only; elsewhere one build).
#pragma once

// AVX-512 (x86-64-v4) runs the 32-byte vectors with fewer instructions: it joins
// masks by three-way logic. The thread sanitizer's runtime is not ready when the
// loader picks a clone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TOLVANE_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "ssse3", "default")))
#else
#define TOLVANE_VECTOR_CLONES
#endif
