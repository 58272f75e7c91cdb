// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <algorithm>
#include <cstdint>

#include "first_maximum.h"

// On entry best_dist/best_i/best_j is the window's most distant pair (best_dist
// -1 when the window has none), active is all 1, and row_max/row_arg are the
// window's row maxima with their lowest partners. Each pass clears
// active[best_i] and active[best_j] and finds the most distant pair of active
// vectors whose distance exceeds -1 (ties: lowest i, then lowest j). Once a
// pass finds nothing every further pass would repeat it unchanged, so the
// passes stop there: best_dist stays -1 and best_i/best_j keep naming the last
// pair found. With s <= 0 nothing happens.
//
// Rows come from rows.fill_row(i, cells), which writes cells[j], the distance
// of (i, j), for j = i+1 .. n-1: only the rows that a pass searches again are
// ever materialised.
//
// How a pass avoids work, without changing its outcome: work_max[i] bounds
// row i's distances to active partners and is exact while its partner
// work_arg[i] is active. When the row's first partner row_arg[i] is set aside,
// second_max/second_arg[i] (the first largest distance of the row without
// row_arg[i], -1 when none exceeds -1) is exact while second_arg[i] is
// active; when that is gone too, the row is searched again and keeps the
// partner it found. Flags only go from 1 to 0, so a partner found either way
// stays the lowest active one at the maximum for as long as it is active.
//
// exact[i] holds a row's value while it is known (-1 otherwise, and for rows
// set aside), stale[i] the bound of a row whose partner is gone and that has
// not been searched again (-1 otherwise). A pass updates only the rows that
// named one of the two vectors it sets aside, takes the best exact row, and
// searches again only the stale rows whose bound could still beat it (or tie
// it from a lower row). fresh (n entries) marks the rows whose work_arg is
// still row_arg; cells (n entries) holds one materialised row. exact and
// stale have n entries.
template <class RowSource>
void select_robust_pair(const RowSource& rows, const double* row_max,
                        const std::int32_t* row_arg, const double* second_max,
                        const std::int32_t* second_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, double* work_max, std::int32_t* work_arg,
                        unsigned char* fresh, double* exact, double* stale, double* cells,
                        double& best_dist, std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  const std::int32_t row_count = n - 1;
  for (std::int32_t i = 0; i < row_count; ++i) {
    const bool some = row_max[i] > -1.0;
    work_max[i] = row_max[i];
    work_arg[i] = some ? row_arg[i] : -1;
    exact[i] = row_max[i];
    stale[i] = -1.0;
    fresh[i] = 1;
  }
  exact[row_count] = -1.0;
  stale[row_count] = -1.0;
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    const std::int32_t gone[2] = {best_i, best_j};
    for (std::int32_t v : gone) {
      active[v] = 0;
      exact[v] = -1.0;
      stale[v] = -1.0;
    }
    // The rows that named one of them as partner.
    for (std::int32_t i = 0; i < row_count; ++i) {
      const std::int32_t arg = work_arg[i];
      if (arg != gone[0] && arg != gone[1]) continue;
      if (!active[i]) continue;
      const bool none = !(second_max[i] > -1.0);
      if (fresh[i] && (none || active[second_arg[i]])) {
        work_max[i] = none ? -1.0 : second_max[i];
        work_arg[i] = none ? -1 : second_arg[i];
        exact[i] = work_max[i];
      } else {
        exact[i] = -1.0;
        stale[i] = work_max[i];
      }
      fresh[i] = 0;
    }
    // The largest exact row, and the first row that reaches it. No value is
    // NaN here, so the order in which maxima are combined does not matter.
    double lanes[4] = {-1.0, -1.0, -1.0, -1.0};
    std::int32_t i = 0;
    for (; i + 4 <= row_count; i += 4)
      for (std::int32_t k = 0; k < 4; ++k) lanes[k] = exact[i + k] > lanes[k] ? exact[i + k] : lanes[k];
    for (; i < row_count; ++i) lanes[0] = exact[i] > lanes[0] ? exact[i] : lanes[0];
    double top = lanes[0];
    for (std::int32_t k = 1; k < 4; ++k) top = lanes[k] > top ? lanes[k] : top;
    std::int32_t top_i = -1;
    if (top > -1.0) {
      top_i = 0;
      while (exact[top_i] != top) ++top_i;
      top = exact[top_i];
    }
    for (std::int32_t r = 0; r < row_count; ++r) {
      const double bound = stale[r];
      if (!(bound > top || (bound > -1.0 && bound == top && r < top_i))) continue;
      rows.fill_row(r, cells);
      FirstMaximum found(-1.0, -1);
      for (std::int32_t j = r + 1; j < n; ++j) found.offer_if(active[j] != 0, cells[j], j);
      const double value = found.value();
      work_max[r] = value;
      work_arg[r] = found.index();
      exact[r] = value;
      stale[r] = -1.0;
      if (value > top || (value > -1.0 && value == top && r < top_i)) {
        top = value;
        top_i = r;
      }
    }
    best_dist = top;
    if (top_i >= 0) {
      best_i = top_i;
      best_j = work_arg[top_i];
    }
  }
}
