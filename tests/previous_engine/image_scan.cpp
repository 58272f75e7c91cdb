#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "engine.h"
#include "image_scan.h"
#include "pair_table.h"
#include "pruning.h"
#include "window_slide.h"

namespace previous_engine {

double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask) {
  const double numerator = static_cast<double>(j % mask - i % mask);
  const double denominator = static_cast<double>(j / mask - i / mask);
  return std::atan(numerator / denominator);
}

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

void check_arguments(std::int32_t rows, std::int32_t cols, std::int32_t channels,
                     std::int32_t mask) {
  if (rows < 0 || cols < 0 || channels < 0)
    throw std::invalid_argument("scan_image: negative image dimension");
  const std::int64_t plane = std::int64_t{rows} * cols;
  if (plane > INT32_LIMIT || (channels > 0 && plane > INT32_LIMIT / channels))
    throw std::invalid_argument("scan_image: image has more than 2147483647 elements");
  if (mask < 1 || mask % 2 == 0 || mask > MAX_MASK)
    throw std::invalid_argument("scan_image: mask must be odd and in [1, 46339]");
}

// new(std::nothrow) rather than a container: a block that cannot be had then
// reaches us as a null pointer also under allocators that abort on a throwing
// new (AddressSanitizer with allocator_may_return_null), and we throw ourselves.
template <class T>
std::unique_ptr<T[]> obtain(std::size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[]>(block);
}

// All scratch of one call. dist and the window vectors are single blocks with
// row references into them: a table too large to exist is refused by the one
// allocation, instead of being granted row by row and failing during the fill.
struct Scratch {
  std::unique_ptr<double[]> dist_cells;
  std::unique_ptr<double*[]> dist;
  std::unique_ptr<double[]> vector_cells;
  std::unique_ptr<const double*[]> window_vectors;
  std::unique_ptr<double[]> norms;
  std::unique_ptr<double[]> row_max;
  std::unique_ptr<std::int32_t[]> row_arg;
  std::unique_ptr<unsigned char[]> active;
  std::unique_ptr<double[]> work_max;

  Scratch(std::int32_t n, std::int32_t channels) {
    const std::size_t count = static_cast<std::size_t>(n);
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) / count)
      throw std::bad_alloc();
    dist_cells = obtain<double>(count * count);
    dist = obtain<double*>(count);
    // At least one cell, so that every reference points into a live block even
    // for zero channels.
    const std::size_t width = static_cast<std::size_t>(channels);
    vector_cells = obtain<double>(std::max<std::size_t>(1, count * width));
    window_vectors = obtain<const double*>(count);
    norms = obtain<double>(count);
    row_max = obtain<double>(count);
    row_arg = obtain<std::int32_t>(count);
    active = obtain<unsigned char>(count);
    work_max = obtain<double>(count);
    std::fill(dist_cells.get(), dist_cells.get() + count * count, -1.0);
    for (std::size_t m = 0; m < count; ++m) {
      dist[m] = dist_cells.get() + m * count;
      window_vectors[m] = vector_cells.get() + m * width;
    }
  }
};

}  // namespace

void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction) {
  check_arguments(rows, cols, channels, mask);
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  // No pixel qualifies: nothing to compute, so no scratch either.
  if (rows < mask || cols < mask) return;

  Scratch scratch(n, channels);
  const double* const* window_vectors = scratch.window_vectors.get();
  double* vector_cells = scratch.vector_cells.get();
  double* norms = scratch.norms.get();
  double* const* dist = scratch.dist.get();
  double* row_max = scratch.row_max.get();
  std::int32_t* row_arg = scratch.row_arg.get();
  unsigned char* active = scratch.active.get();
  double* work_max = scratch.work_max.get();
  const std::int32_t plane = rows * cols;

  for (std::int32_t r = half_width; r < rows - half_width; ++r) {
    for (std::int32_t c = half_width; c < cols - half_width; ++c) {
      prefetch_ahead(image, magnitude, want_direction ? direction : nullptr, rows, cols,
                     channels, mask, r, c);
      std::fill(active, active + n, static_cast<unsigned char>(1));
      gather_window(image, rows, plane, channels, mask, r, c, vector_cells);

      if (c == half_width) {
        compute_norms(window_vectors, norms, n, channels);
        build_pair_table(window_vectors, dist, row_max, norms, row_arg, n, channels);
      } else {
        shift_norms(window_vectors, norms, mask, n, channels);
        slide_pair_table(window_vectors, dist, row_max, norms, row_arg, n, mask, channels);
      }

      double best_dist = -1.0;
      std::int32_t best_i = -1;
      std::int32_t best_j = -1;
      find_maximum_pair(row_max, row_arg, n, best_dist, best_i, best_j);
      if (s > 0)
        select_robust_pair(dist, row_max, row_arg, n, s, active, work_max,
                           best_dist, best_i, best_j);

      const std::int32_t at = r + c * rows;
      magnitude[at] = best_dist;
      if (want_direction)
        direction[at] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : pair_direction(best_i, best_j, mask);
    }
  }
}

}  // namespace previous_engine
