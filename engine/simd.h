// The one switch between the engine's SSE2 code and its portable code, and the
// few SSE2 helpers that several kernels share.
//
// VECSPAN_SSE2 is defined where SSE2 is there to use: x86-64 always has it
// (MSVC says so with _M_X64 alone), 32-bit x86 when the compiler is told to.
// Defining VECSPAN_PORTABLE (-DVECSPAN_PORTABLE, or the CMake option of the
// same name) leaves it undefined everywhere, so that an x86-64 build compiles
// and tests the portable code that ARM64 and other targets run. Every kernel
// with an SSE2 path has a portable one with the same operations per value:
// the outputs are the same bits, and so is every kept distance or bound but
// for the bits of a NaN (which operand's NaN an operation passes on is the
// compiler's and the processor's choice; no output carries one). Most keep a
// portable loop after the vector loop that finishes what it leaves, and runs
// alone without SSE2; FirstMaximum and store_row have a portable version of
// their own, and first_active_largest a plain loop.
#pragma once

#if !defined(VECSPAN_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#define VECSPAN_SSE2 1
#include <emmintrin.h>

namespace vecspan_engine::simd {

// yes where mask is all ones, no where it is all zeros, lane by lane: a select
// without a branch, for outcomes a branch predictor cannot learn.
inline __m128d blend(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
inline __m128i blend(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Two masks of two double lanes each as one mask of four 32-bit lanes, in
// order (the low half of each 64-bit lane): a comparison of four doubles
// steering four 32-bit indices.
inline __m128i narrow(__m128d low, __m128d high) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
}

}  // namespace vecspan_engine::simd

#endif
