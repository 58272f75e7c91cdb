// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <algorithm>
#include <cstdint>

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
// What a pass skips, without changing its outcome: work_max[i] bounds row i's
// distances to active partners, and a row that cannot beat the pair found so
// far is not looked at. The bound is exact while the row's partner work_arg[i]
// is active; a row whose partner is gone is searched again and keeps the
// partner it found: flags only go from 1 to 0, so that partner stays the
// lowest active one at the maximum for as long as it is active, and the row
// needs no further search until it is set aside.
// cells (n entries) holds one materialised row.
template <class RowSource>
void select_robust_pair(const RowSource& rows, const double* row_max,
                        const std::int32_t* row_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, double* work_max, std::int32_t* work_arg,
                        double* cells, double& best_dist,
                        std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  std::copy(row_max, row_max + (n - 1), work_max);
  std::copy(row_arg, row_arg + (n - 1), work_arg);
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    active[best_i] = 0;
    active[best_j] = 0;
    best_dist = -1.0;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      if (!active[i]) continue;
      if (!(work_max[i] > best_dist)) continue;
      if (!active[work_arg[i]]) {
        rows.fill_row(i, cells);
        double value = -1.0;
        std::int32_t partner = -1;
        for (std::int32_t j = i + 1; j < n; ++j) {
          if (cells[j] > value && active[j]) {
            value = cells[j];
            partner = j;
          }
        }
        work_max[i] = value;
        work_arg[i] = partner;
        if (!(value > best_dist)) continue;
      }
      best_dist = work_max[i];
      best_i = i;
      best_j = work_arg[i];
    }
  }
}
