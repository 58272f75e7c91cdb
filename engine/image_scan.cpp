#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine.h"
#include "image_scan.h"
#include "pair_table.h"
#include "pruning.h"
#include "window_slide.h"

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

// All scratch of one call. dist and the window vectors are single blocks with
// row references into them: a table too large to exist is refused by the one
// allocation, instead of being granted row by row and failing during the fill.
struct Scratch {
  std::vector<double> vector_cells;
  std::vector<const double*> window_vectors;
  std::vector<double> norms;
  std::vector<double> dist_cells;
  std::vector<double*> dist;
  std::vector<double> row_max;
  std::vector<std::int32_t> row_arg;
  std::vector<unsigned char> active;
  std::vector<double> work_max;

  Scratch(std::int32_t n, std::int32_t channels) {
    const std::size_t count = static_cast<std::size_t>(n);
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) / count)
      throw std::bad_alloc();
    // At least one cell, so that every reference points into a live block even
    // for zero channels.
    const std::size_t components = std::max<std::size_t>(1, count * static_cast<std::size_t>(channels));
    dist_cells.assign(count * count, -1.0);
    vector_cells.resize(components);
    window_vectors.resize(count);
    norms.resize(count);
    dist.resize(count);
    row_max.resize(count);
    row_arg.resize(count);
    active.resize(count);
    work_max.resize(count);
    for (std::size_t m = 0; m < count; ++m) {
      window_vectors[m] = vector_cells.data() + (channels > 0 ? m * channels : 0);
      dist[m] = dist_cells.data() + m * count;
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
  const double* const* window_vectors = scratch.window_vectors.data();
  double* vector_cells = scratch.vector_cells.data();
  double* norms = scratch.norms.data();
  double* const* dist = scratch.dist.data();
  double* row_max = scratch.row_max.data();
  std::int32_t* row_arg = scratch.row_arg.data();
  unsigned char* active = scratch.active.data();
  double* work_max = scratch.work_max.data();
  const std::int32_t plane = rows * cols;

  for (std::int32_t r = half_width; r < rows - half_width; ++r) {
    for (std::int32_t c = half_width; c < cols - half_width; ++c) {
      std::fill(active, active + n, static_cast<unsigned char>(1));

      double* component = vector_cells;
      for (std::int32_t wc = c - half_width; wc <= c + half_width; ++wc) {
        for (std::int32_t wr = r - half_width; wr <= r + half_width; ++wr) {
          const std::int32_t at = wr + wc * rows;
          for (std::int32_t k = 0; k < channels; ++k) *component++ = image[at + k * plane];
        }
      }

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
      for (std::int32_t i = 0; i + 1 < n; ++i) {
        if (row_max[i] > best_dist) {
          best_dist = row_max[i];
          best_i = i;
          best_j = row_arg[i];
        }
      }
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
