// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <algorithm>
#include <cstdint>

#include "first_maximum.h"

// On entry best_dist/best_i/best_j is the window's most distant pair (best_dist
// -1 when the window has none), active is all 1 (and active[-1] is 0), and
// row_max/row_arg are the window's row maxima with their lowest partners. Each
// pass clears active[best_i] and active[best_j] and finds the most distant
// pair of active vectors whose distance exceeds -1 (ties: lowest i, then
// lowest j). Once a pass finds nothing every further pass would repeat it
// unchanged, so the passes stop there: best_dist stays -1 and best_i/best_j
// keep naming the last pair found. With s <= 0 nothing happens.
//
// How a pass avoids work, without changing its outcome. A row's value, its
// largest distance to an active partner, can only fall from pass to pass,
// since flags only go from 1 to 0. bound[i] (n entries) is never below it: -1
// for a row set aside, else the value row i had when work_arg[i] was found as
// its lowest partner at the maximum. While work_arg[i] is active that is still
// the row's value, and still its lowest partner at it (a lower partner at the
// same distance would have been active then too). So a pass takes the first
// row with the largest bound: if its partner is active, no other row can have
// a larger value, nor an equal one from a lower row, and that is the pair.
// Otherwise the row's bound is made exact again and the pass looks again. A
// row still naming row_arg[i] takes second_max/second_arg[i] (the first
// largest distance of the row without row_arg[i], -1 when none exceeds -1),
// which is exact again while second_arg[i] is active; any later row is
// searched again with rows.search_row(i, active, value, partner), the first
// largest distance of row i to an active partner j > i (-1 and -1 when none).
// No row is touched until it is the first with the largest bound, and no
// bound is NaN.
template <class RowSource>
void select_robust_pair(const RowSource& rows, const double* row_max,
                        const std::int32_t* row_arg, const double* second_max,
                        const std::int32_t* second_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, double* bound, std::int32_t* work_arg,
                        double& best_dist, std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  const std::int32_t row_count = n - 1;
  // The partner of a row without a maximum is not defined, but its bound is
  // -1, so no pass ever looks at it.
  std::copy(row_max, row_max + row_count, bound);
  bound[row_count] = -1.0;
  std::copy(row_arg, row_arg + row_count, work_arg);
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    active[best_i] = 0;
    active[best_j] = 0;
    bound[best_i] = -1.0;
    bound[best_j] = -1.0;
    for (;;) {
      std::int32_t top_i = -1;
      const double top = first_largest(bound, row_count, top_i);
      if (top_i < 0) {
        best_dist = top;
        break;
      }
      const std::int32_t partner = work_arg[top_i];
      if (active[partner] != 0) {
        best_dist = top;
        best_i = top_i;
        best_j = partner;
        break;
      }
      // A row whose first partner is gone names another one only after
      // taking its second maximum or a search.
      if (partner == row_arg[top_i]) {
        bound[top_i] = second_max[top_i];
        work_arg[top_i] = second_arg[top_i];
      } else {
        rows.search_row(top_i, active, bound[top_i], work_arg[top_i]);
      }
    }
  }
}
