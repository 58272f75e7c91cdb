/*
 * Each pass clears two flags and rescans the rows against a working copy of the row maxima,
 * lowering entries whose partners are gone while row_max and row_arg stay untouched.
 */
#include "pruning.h"

#include <algorithm>

namespace previous_engine {

void select_robust_pair(const double* const* dist, const double* row_max,
                        const std::int32_t* row_arg, std::int32_t n,
                        std::int32_t s, unsigned char* active,
                        double* work_max, double& best_dist,
                        std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  std::copy(row_max, row_max + (n - 1), work_max);
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    active[best_i] = 0;
    active[best_j] = 0;
    best_dist = -1.0;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      if (!active[i]) continue;
      // Vectors only leave, so work_max[i] is an upper bound and a row that cannot beat best_dist
      // is skipped. Rows at -1 stop here too, before row_arg is read.
      if (!(work_max[i] > best_dist)) continue;
      const std::int32_t cached = row_arg[i];
      if (active[cached]) {
        best_dist = work_max[i];
        best_i = i;
        best_j = cached;
        continue;
      }
      const double* row = dist[i];
      double value = -1.0;
      std::int32_t partner = -1;
      for (std::int32_t j = i + 1; j < n; ++j) {
        if (row[j] > value && active[j]) {
          value = row[j];
          partner = j;
        }
      }
      // row_arg still names the cleared partner, so later passes use this value only as a bound.
      work_max[i] = value;
      if (value > best_dist) {
        best_dist = value;
        best_i = i;
        best_j = partner;
      }
    }
  }
}

}  // namespace previous_engine
