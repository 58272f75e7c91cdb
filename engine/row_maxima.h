// Row maxima of a window, carried one column to the right along an image row.
//
// Window vector i's row maximum is the first largest of its distances to the
// vectors after it. Those are the vectors below it in its own window column,
// then every vector of each later column, so a row maximum is folded column by
// column: a full build folds the columns 0 .. mask-1 one after the other, and
// a step to the right carries the rows of the vectors that stay (vector i+mask
// of the old window is vector i of the new one) and folds only the new
// column. Both run fold_partner_column, the one loop that folds kept distances
// into row maxima (the distances themselves are computed as image rows enter).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "first_maximum.h"
#include "simd.h"

namespace vecspan_engine {

// Rows of the vectors that stay move down by mask; those of the new column,
// and of the last vector that stays (it had no partner after it), start again
// from nothing. second_max/second_arg, when given, move with them, and then
// every row starting again names -1 as its partners.
inline void shift_row_maxima(double* row_max, std::int32_t* row_arg, double* second_max,
                             std::int32_t* second_arg, std::int32_t n, std::int32_t mask) {
  const std::int32_t shared = n - mask;
  for (std::int32_t i = 0; i < shared; ++i) {
    row_max[i] = row_max[i + mask];
    row_arg[i] = row_arg[i + mask] - mask;
  }
  std::fill(row_max + shared, row_max + n, -1.0);
  if (second_max == nullptr) return;
  for (std::int32_t i = 0; i < shared; ++i) {
    second_max[i] = second_max[i + mask];
    second_arg[i] = second_arg[i + mask] - mask;
  }
  std::fill(second_max + shared, second_max + n, -1.0);
  // The passes read the partners of every row, also of rows without one.
  std::fill(row_arg + shared, row_arg + n, -1);
  std::fill(second_arg + shared, second_arg + n, -1);
}

// Folds the partners first_partner .. first_partner+mask-1 (one window column)
// into rows 0 .. row_count-1: partners[i*mask + b] points at the distances of
// row i and partner first_partner+b for consecutive pixels, of which entry
// `at` is this window's (a row of -1 for a partner that is not after i).
// Partners come in ascending order and only a strictly greater distance
// replaces the maximum, so the lowest partner keeps a tie and NaN never wins.
// With KEEP_SECOND the fold also keeps second_max/second_arg, the first
// largest distance of the row without its partner row_arg (-1 when none
// exceeds -1): what the pruning passes take when that partner is set aside.
template <bool KEEP_SECOND>
inline void fold_partner_column(const double* const* partners, std::int32_t row_count,
                                std::int32_t mask, std::int32_t first_partner,
                                std::int32_t at, double* row_max, std::int32_t* row_arg,
                                double* second_max, std::int32_t* second_arg) {
  const std::size_t side = static_cast<std::size_t>(mask);
  std::int32_t i = 0;
#if defined(VECSPAN_SSE2)
  // Several rows at once, one in each lane: the same outcome as FirstMaximum,
  // lane by lane. max_pd(d, best) is d > best ? d : best, FirstMaximum's step on
  // the value. The second maximum becomes best when d is farther, d when d
  // beats only it, else stays: max_pd(min_pd(best, d), next) in one go
  // (min_pd(best, d) is best when d is farther, else d, NaN included, and
  // max_pd keeps next against NaN and ties). That gives FirstMaximum's bits as
  // long as no maximum is -0, and no distance is: 1 - y is +0 when y is 1, and
  // identical vectors give +0. The (at most three) rows left over by four go
  // through FirstMaximum itself.
  // Four rows at once: their values in two registers, their partners in one.
  for (; i + 4 <= row_count; i += 4) {
    const double* const* row0 = partners + static_cast<std::size_t>(i) * side;
    const double* const* row1 = row0 + side;
    const double* const* row2 = row1 + side;
    const double* const* row3 = row2 + side;
    __m128d best_low = _mm_loadu_pd(row_max + i);
    __m128d best_high = _mm_loadu_pd(row_max + i + 2);
    __m128i partner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_arg + i));
    __m128d next_low = _mm_setzero_pd();
    __m128d next_high = _mm_setzero_pd();
    __m128i next_partner = _mm_setzero_si128();
    if (KEEP_SECOND) {
      next_low = _mm_loadu_pd(second_max + i);
      next_high = _mm_loadu_pd(second_max + i + 2);
      next_partner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second_arg + i));
    }
    for (std::int32_t b = 0; b < mask; ++b) {
      const __m128d d_low = _mm_loadh_pd(_mm_load_sd(row0[b] + at), row1[b] + at);
      const __m128d d_high = _mm_loadh_pd(_mm_load_sd(row2[b] + at), row3[b] + at);
      const __m128i j = _mm_set1_epi32(first_partner + b);
      const __m128i farther = simd::narrow(_mm_cmpgt_pd(d_low, best_low), _mm_cmpgt_pd(d_high, best_high));
      if (KEEP_SECOND) {
        const __m128i beyond_next = simd::narrow(_mm_cmpgt_pd(d_low, next_low), _mm_cmpgt_pd(d_high, next_high));
        next_partner = simd::blend(farther, partner, simd::blend(beyond_next, j, next_partner));
        next_low = _mm_max_pd(_mm_min_pd(best_low, d_low), next_low);
        next_high = _mm_max_pd(_mm_min_pd(best_high, d_high), next_high);
      }
      best_low = _mm_max_pd(d_low, best_low);
      best_high = _mm_max_pd(d_high, best_high);
      partner = simd::blend(farther, j, partner);
    }
    _mm_storeu_pd(row_max + i, best_low);
    _mm_storeu_pd(row_max + i + 2, best_high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row_arg + i), partner);
    if (KEEP_SECOND) {
      _mm_storeu_pd(second_max + i, next_low);
      _mm_storeu_pd(second_max + i + 2, next_high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(second_arg + i), next_partner);
    }
  }
#endif
  for (; i < row_count; ++i) {
    const double* const* row = partners + static_cast<std::size_t>(i) * side;
    FirstMaximum best(row_max[i], row_arg[i]);
    if (KEEP_SECOND) {
      FirstMaximum next(second_max[i], second_arg[i]);
      for (std::int32_t b = 0; b < mask; ++b) best.offer_keeping(next, row[b][at], first_partner + b);
      second_max[i] = next.value();
      second_arg[i] = next.index();
    } else {
      for (std::int32_t b = 0; b < mask; ++b) best.offer(row[b][at], first_partner + b);
    }
    row_max[i] = best.value();
    row_arg[i] = best.index();
  }
}

}  // namespace vecspan_engine
