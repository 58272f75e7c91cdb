// The steps of one pixel of the scan; scan_image itself is declared in engine.h.
// They are inline so that the scan, and the benchmark's full-build scan that
// shares them, run them without a call.
#pragma once

#include <cstdint>

namespace previous_engine {

// atan(row difference / column difference) of window indices i < j, rows
// counted downward: in (-pi/2, pi/2], exactly pi/2 for a shared column.
double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask);

// Copies the window of pixel (r, c) into vector_cells, one vector of `channels`
// values after the other, vectors numbered down the window columns, column by
// column. plane = rows * cols. Offsets are formed only inside the channel loop,
// so an image without channels (possibly without storage) is never touched.
inline void gather_window(const double* image, std::int32_t rows, std::int32_t plane,
                          std::int32_t channels, std::int32_t mask, std::int32_t r,
                          std::int32_t c, double* vector_cells) {
  const std::int32_t half_width = (mask - 1) / 2;
  double* component = vector_cells;
  for (std::int32_t wc = c - half_width; wc <= c + half_width; ++wc) {
    for (std::int32_t wr = r - half_width; wr <= r + half_width; ++wr) {
      const std::int32_t at = wr + wc * rows;
      for (std::int32_t k = 0; k < channels; ++k) *component++ = image[at + k * plane];
    }
  }
}

// The most distant pair from the row maxima: lowest row among equal maxima,
// only values above -1. Leaves best_i and best_j alone when there is none.
inline void find_maximum_pair(const double* row_max, const std::int32_t* row_arg,
                              std::int32_t n, double& best_dist, std::int32_t& best_i,
                              std::int32_t& best_j) {
  best_dist = -1.0;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    if (row_max[i] > best_dist) {
      best_dist = row_max[i];
      best_i = i;
      best_j = row_arg[i];
    }
  }
}

// The scan walks along image rows of column-major planes, so every step to the
// right reaches a column `rows` doubles further on: on a large image a page and
// cache lines not touched since the previous image row. Asking for what the
// pixel PREFETCH_AHEAD to the right will read and write hides most of that
// latency; results are the same with or without it.
constexpr std::int32_t PREFETCH_AHEAD = 8;

inline void prefetch(const double* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

inline void prefetch_ahead(const double* image, const double* magnitude,
                           const double* direction, std::int32_t rows, std::int32_t cols,
                           std::int32_t channels, std::int32_t mask, std::int32_t r,
                           std::int32_t c) {
  constexpr std::int32_t DOUBLES_PER_LINE = 8;
  const std::int32_t half_width = (mask - 1) / 2;
  if (c + half_width + PREFETCH_AHEAD >= cols) return;
  const std::int32_t later = c + PREFETCH_AHEAD;
  const std::int32_t first = (r - half_width) + (later + half_width) * rows;
  const std::int32_t plane = rows * cols;
  for (std::int32_t k = 0; k < channels; ++k) {
    const double* column = image + (first + k * plane);
    for (std::int32_t wr = 0; wr < mask; wr += DOUBLES_PER_LINE) prefetch(column + wr);
    prefetch(column + (mask - 1));
  }
  prefetch(magnitude + (r + later * rows));
  if (direction != nullptr) prefetch(direction + (r + later * rows));
}

}  // namespace previous_engine
