/*
 * Visits each pixel whose mask x mask window fits in the image and computes that window's pair
 * distances from nothing. Buffers are allocated once per call and reused. Within a pixel the order
 * is fixed: gathered vectors feed the norms, both feed the pair table, and the table feeds the
 * maximum search and the optional pruning.
 */
#include "full_build_scan.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "previous_engine/image_scan.h"
#include "previous_engine/pair_table.h"
#include "previous_engine/pruning.h"

using namespace previous_engine;

// The straightforward scan with a full build everywhere: the previous engine's
// scan (tests/previous_engine) step for step, from its own pixel steps (one
// scratch for the call, the -1 fill, prefetching, gathering, maximum-pair
// search, pruning and outputs), so that the only difference timed against it
// is build_pair_table in place of shift_norms and slide_pair_table.
void scan_image_full_build(const double* image, std::int32_t rows,
                           std::int32_t cols, std::int32_t channels,
                           std::int32_t mask, std::int32_t s,
                           bool want_direction, double* magnitude,
                           double* direction) {
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  // No window fits, so both outputs stay untouched.
  if (rows < mask || cols < mask) return;

  const std::size_t count = static_cast<std::size_t>(n);
  const std::size_t width = static_cast<std::size_t>(channels);
  std::vector<double> dist_cells(count * count, -1.0);
  std::vector<double*> dist(count);
  std::vector<double> vector_cells(std::max<std::size_t>(1, count * width));
  std::vector<const double*> window_vectors(count);
  // These row pointers lead into the two flat buffers, which must not be resized from here on.
  for (std::size_t m = 0; m < count; ++m) {
    dist[m] = dist_cells.data() + m * count;
    window_vectors[m] = vector_cells.data() + m * width;
  }
  std::vector<double> norms(count);
  std::vector<double> row_max(count);
  std::vector<std::int32_t> row_arg(count);
  std::vector<unsigned char> active(count);
  std::vector<double> work_max(count);
  const std::int32_t plane = rows * cols;

  // Pixels within half_width of an edge are not written: 14 rows and mask 5 give r = 2 .. 11.
  for (std::int32_t r = half_width; r < rows - half_width; ++r) {
    for (std::int32_t c = half_width; c < cols - half_width; ++c) {
      prefetch_ahead(image, magnitude, want_direction ? direction : nullptr, rows, cols,
                     channels, mask, r, c);
      // select_robust_pair gets active as writable memory, so each window starts with all n
      // vectors marked again.
      std::fill(active.begin(), active.end(), static_cast<unsigned char>(1));
      gather_window(image, rows, plane, channels, mask, r, c, vector_cells.data());

      compute_norms(window_vectors.data(), norms.data(), n, channels);
      build_pair_table(window_vectors.data(), dist.data(), row_max.data(),
                       norms.data(), row_arg.data(), n, channels);

      double best_dist = -1.0;
      std::int32_t best_i = -1;
      std::int32_t best_j = -1;
      find_maximum_pair(row_max.data(), row_arg.data(), n, best_dist, best_i, best_j);
      if (s > 0)
        select_robust_pair(dist.data(), row_max.data(), row_arg.data(), n, s,
                           active.data(), work_max.data(), best_dist, best_i,
                           best_j);

      const std::int32_t at = r + c * rows;
      magnitude[at] = best_dist;
      // A negative best_i means that no pair was found, and so there is no direction to report.
      if (want_direction)
        direction[at] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : pair_direction(best_i, best_j, mask);
    }
  }
}

// For mask 3, n is 9 and full is 36; one_slide is 3 * 14 / 2 = 21, the 36 pairs less the 15 among
// the 6 vectors that stay. With cols 19, per_row is 17 and the mean is (36 + 16 * 21) / 17, about
// 21.9. cols must be at least mask, since per_row is 0 at mask - 1.
double distances_per_pixel(std::int32_t cols, std::int32_t mask, bool slide) {
  const double n = static_cast<double>(mask) * mask;
  const double full = n * (n - 1) / 2;
  if (!slide) return full;
  const double per_row = cols - mask + 1;
  const double one_slide = mask * (2 * n - mask - 1) / 2;
  return (full + (per_row - 1) * one_slide) / per_row;
}
