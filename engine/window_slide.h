// Row maxima of a window, carried one column to the right along an image row.
//
// Window vector i's row maximum is the first largest of its distances to the
// vectors after it. Those are the vectors below it in its own window column,
// then every vector of each later column, so a row maximum is folded column by
// column: a full build folds the columns 0 .. mask-1 one after the other, and
// a step to the right carries the rows of the vectors that stay (vector i+mask
// of the old window is vector i of the new one) and folds only the new
// column. Both run fold_partner_column, the one distance-and-maximum loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VECSPAN_SSE2_FOLD 1
#endif

// Rows of the vectors that stay move down by mask; those of the new column,
// and of the last vector that stays (it had no partner after it), start again
// from nothing.
inline void shift_row_maxima(double* row_max, std::int32_t* row_arg, std::int32_t n,
                             std::int32_t mask) {
  const std::int32_t shared = n - mask;
  for (std::int32_t i = 0; i < shared; ++i) {
    row_max[i] = row_max[i + mask];
    row_arg[i] = row_arg[i + mask] - mask;
  }
  std::fill(row_max + shared, row_max + n, -1.0);
}

// Folds the partners first_partner .. first_partner+mask-1 (one window column)
// into rows 0 .. row_count-1: partners[i*mask + b] points at the distances of
// row i and partner first_partner+b for consecutive pixels, of which entry
// `at` is this window's (a row of -1 for a partner that is not after i).
// Partners come in ascending order and only a strictly greater distance
// replaces the maximum, so the lowest partner keeps a tie and NaN never wins.
inline void fold_partner_column(const double* const* partners, std::int32_t row_count,
                                std::int32_t mask, std::int32_t first_partner,
                                std::int32_t at, double* row_max, std::int32_t* row_arg) {
  for (std::int32_t i = 0; i < row_count; ++i) {
    const double* const* row = partners + static_cast<std::size_t>(i) * static_cast<std::size_t>(mask);
#if defined(VECSPAN_SSE2_FOLD)
    // Compare and blend, no arithmetic: the comparison is unpredictable on
    // real images, and compilers turn the plain selects below into a branch.
    __m128d best = _mm_set_sd(row_max[i]);
    __m128i partner = _mm_cvtsi32_si128(row_arg[i]);
    for (std::int32_t b = 0; b < mask; ++b) {
      const __m128d d = _mm_load_sd(row[b] + at);
      const __m128d farther = _mm_cmpgt_sd(d, best);
      best = _mm_or_pd(_mm_and_pd(farther, d), _mm_andnot_pd(farther, best));
      const __m128i take = _mm_castpd_si128(farther);
      partner = _mm_or_si128(_mm_and_si128(take, _mm_cvtsi32_si128(first_partner + b)),
                             _mm_andnot_si128(take, partner));
    }
    row_max[i] = _mm_cvtsd_f64(best);
    row_arg[i] = _mm_cvtsi128_si32(partner);
#else
    double best = row_max[i];
    std::int32_t partner = row_arg[i];
    for (std::int32_t b = 0; b < mask; ++b) {
      const double d = row[b][at];
      const bool farther = d > best;
      partner = farther ? first_partner + b : partner;
      best = farther ? d : best;
    }
    row_max[i] = best;
    row_arg[i] = partner;
#endif
  }
}
