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

#include "first_maximum.h"

// Rows of the vectors that stay move down by mask; those of the new column,
// and of the last vector that stays (it had no partner after it), start again
// from nothing. second_max/second_arg, when given, move with them.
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
  for (std::int32_t i = 0; i < row_count; ++i) {
    const double* const* row = partners + static_cast<std::size_t>(i) * static_cast<std::size_t>(mask);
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
