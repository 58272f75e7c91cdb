#include "window_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "extreme_passes.h"
#include "first_maximum.h"
#include "image_scan.h"
#include "pruning.h"
#include "row_maxima.h"
#include "vector_distance.h"
#include "window_rows.h"

namespace vecspan_engine {

namespace {

// The rows of the table as the passes search them again. Each step to the
// right carries the rows of the vectors that stay (vector i+mask of the old
// window is vector i of the new one, and a pair keeps its distance j - i);
// row maxima are carried and folded the same way, the first of equal maxima
// staying.
struct TableRows {
  const double* table;
  std::int32_t n;

  void search_row(std::int32_t i, const unsigned char* active, double& value,
                  std::int32_t& partner) const {
    std::int32_t k = -1;
    value = first_active_largest(table + WindowRows::copy_start(i, n), active + i + 1,
                                 n - 1 - i, k);
    partner = k < 0 ? -1 : i + 1 + k;
  }
};

// vector_distance of two one-channel values, step for step, with the arc
// cosines of 1 and -1 taken once per call.
double one_channel_distance(double x, double y, double norm_x, double norm_y,
                            const EdgeAngles& edge_angles) {
  const double difference = x - y;
  const double sq = 0.0 + difference * difference;
  const double dot = 0.0 + x * y;
  if (sq == 0.0) return sq;
  const double euclid = 1.0 - std::sqrt(sq) / MAX_VECTOR_DISTANCE;
  double angular = 1.0;
  if (dot != 0.0) angular = 1.0 - edge_angles.arc_cosine(dot / (norm_x * norm_y)) * ANGLE_SCALE;
  return 1.0 - angular * euclid;
}

// Distances of rows 0 .. n-2 to the partners from max(i+1, first) on, into
// the table, folded into row_max/row_arg.
void fill_table_rows(const TableScratch& t, std::int32_t n, std::int32_t first,
                     std::int32_t channels, const EdgeAngles& edge_angles) {
  const std::size_t step = static_cast<std::size_t>(channels);
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    double* row = t.table + WindowRows::copy_start(i, n);
    const double* x = t.vectors + static_cast<std::size_t>(i) * step;
    FirstMaximum best(t.row_max[i], t.row_arg[i]);
    for (std::int32_t j = std::max(i + 1, first); j < n; ++j) {
      const double* y = t.vectors + static_cast<std::size_t>(j) * step;
      const double d = channels == 1
                           ? one_channel_distance(*x, *y, t.norms[i], t.norms[j], edge_angles)
                           : vector_distance(x, y, t.norms[i], t.norms[j], channels);
      row[j - i - 1] = d;
      best.offer(d, j);
    }
    t.row_max[i] = best.value();
    t.row_arg[i] = best.index();
  }
}

}  // namespace

void scan_by_table(const double* image, std::int32_t rows, std::int32_t cols,
                   std::int32_t channels, const ScanPlan& plan, bool want_direction,
                   double* magnitude, double* direction, const TableScratch& t) {
  const std::int32_t mask = plan.mask;
  const std::int32_t s = plan.passes;
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  const std::int32_t shared = n - mask;
  const std::size_t step = static_cast<std::size_t>(channels);
  const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  const EdgeAngles edge_angles = EdgeAngles::taken();
  std::fill(t.no_partner, t.no_partner + n, -1);
  for (std::int32_t r = half_width; r < rows - half_width; ++r) {
    for (std::int32_t c = half_width; c < cols - half_width; ++c) {
      const bool row_start = c == half_width;
      // The window's vectors and norms: all of them at a row start; else
      // those that stay move down by mask and the new column is read.
      if (!row_start) {
        std::copy(t.vectors + static_cast<std::size_t>(mask) * step,
                  t.vectors + static_cast<std::size_t>(n) * step, t.vectors);
        std::copy(t.norms + mask, t.norms + n, t.norms);
      }
      for (std::int32_t m = row_start ? 0 : shared; m < n; ++m) {
        const std::size_t at = static_cast<std::size_t>(r - half_width + m % mask) +
                               static_cast<std::size_t>(c - half_width + m / mask) *
                                   static_cast<std::size_t>(rows);
        double* v = t.vectors + static_cast<std::size_t>(m) * step;
        for (std::size_t k = 0; k < step; ++k) v[k] = image[at + k * plane];
        t.norms[m] = vector_norm(v, channels);
      }
      if (row_start) {
        std::fill(t.row_max, t.row_max + n, -1.0);
        std::fill(t.row_arg, t.row_arg + n, -1);
        fill_table_rows(t, n, 0, channels, edge_angles);
      } else {
        for (std::int32_t i = 0; i + 1 < shared; ++i) {
          const double* from = t.table + WindowRows::copy_start(i + mask, n);
          std::copy(from, from + (shared - 1 - i), t.table + WindowRows::copy_start(i, n));
        }
        shift_row_maxima(KeptRanks{{t.row_max}, {t.row_arg}, 1}, n, mask);
        std::fill(t.row_arg + shared, t.row_arg + n, -1);
        fill_table_rows(t, n, shared, channels, edge_angles);
      }
      double best_dist = -1.0;
      std::int32_t best_i = -1;
      std::int32_t best_j = -1;
      find_maximum_pair(t.row_max, t.row_arg, n, best_dist, best_i, best_j);
      if (s > 0) {
        std::fill(t.active, t.active + n, static_cast<unsigned char>(1));
        // A row whose partner is set aside keeps its maximum as a bound and
        // is searched again when it comes first.
        if (!plan.extremes || !prune_by_extremes(edge_angles.of_one == 0.0, t.vectors, n, s,
                                                 t.active, best_dist, best_i, best_j))
          select_robust_pair(TableRows{t.table, n}, KeptRanks{{t.row_max}, {t.row_arg}, 1},
                             t.row_max, t.row_arg, t.row_max,
                             t.no_partner, n, s, t.active, t.bound, t.work_arg, best_dist,
                             best_i, best_j);
      }
      const std::size_t out = static_cast<std::size_t>(r) +
                              static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
      magnitude[out] = best_dist;
      if (want_direction)
        direction[out] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : pair_direction(best_i, best_j, mask);
    }
  }
}

}  // namespace vecspan_engine
