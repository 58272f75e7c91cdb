// The pieces of scan_image (declared in engine.h) that tests and benchmarks
// reach as well: the direction of a pair, the maximum-pair search, and the
// geometry of the distances that the scan keeps.
//
// The scan keeps pair distances per pixel pair, not per window. A window pair
// (i, j), i < j, is a pair of image pixels p (vector i) and q (vector j) at
// the offset (dc, dr) = (column of q - column of p, row of q - row of p), with
// 0 <= dc < mask, |dr| < mask and dr > 0 when dc = 0: 2*mask*(mask-1)
// offsets. For every offset the scan keeps, in a ring over image rows, the
// distances vector_distance(p, q) of consecutive pixels p of the rows that a
// window of the current image row still covers. Each image row enters once:
// its pixel vectors are copied into a contiguous row, and its distances to the
// rows above it are computed, one distance per pixel pair. The image is
// processed in strips of output columns, so that the kept distances fit in
// the cache whatever the image width; pairs that straddle a strip border are
// computed once per strip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "first_maximum.h"
#include "scan_plan.h"

namespace vecspan_engine {

// atan(row difference / column difference) of window indices i < j, rows
// counted downward: in (-pi/2, pi/2], exactly pi/2 for a shared column.
double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask);

// The same angle from the differences themselves: atan(dr / dc), for a pair
// dc columns and dr rows apart (0 <= dc, and dr > 0 when dc = 0). The scan
// takes it once per offset, since an offset's angle is the same in every
// window.
double offset_direction(std::int32_t dc, std::int32_t dr);

// The most distant pair from the row maxima: lowest row among equal maxima,
// only values above -1. Leaves best_i and best_j alone when there is none.
// Row maxima are never NaN and never below -1 (only a greater distance
// replaces the -1 they start from), so first_largest finds the same row.
inline void find_maximum_pair(const double* row_max, const std::int32_t* row_arg,
                              std::int32_t n, double& best_dist, std::int32_t& best_i,
                              std::int32_t& best_j) {
  std::int32_t top_i = -1;
  best_dist = first_largest(row_max, n - 1, top_i);
  if (top_i >= 0) {
    best_i = top_i;
    best_j = row_arg[top_i];
  }
}

// Offsets numbered in the lexicographic order of (dc, dr): (0, 1) .. (0, mask-1),
// then (dc, -(mask-1)) .. (dc, mask-1) for dc = 1 .. mask-1. That is the order
// of a window row's partners, so offsets dr = -b .. mask-1-b of one dc are
// consecutive numbers. As dr > 0 when dc = 0, the number is dc * (2*mask - 1)
// + dr - 1 throughout.
inline std::int32_t offset_index(std::int32_t dc, std::int32_t dr, std::int32_t mask) {
  return dc * (2 * mask - 1) + dr - 1;
}

// One offset as each_offset hands it out, with the place of its ring among the
// kept distances: the rings of all offsets lie one after another in
// offset_index order, the offset's ring holding mask - |dr| rows.
struct Offset {
  std::int32_t dc;
  std::int32_t dr;
  std::int64_t index;            // offset_index(dc, dr, mask), without overflow
  std::int32_t ring;             // rows of its ring: mask - |dr|
  std::size_t first_ring_row;    // rows of the rings before it
};

// Calls visit(offset) for every offset of a mask x mask window, in
// offset_index order: the one walk over the offsets.
template <class Visit>
inline void each_offset(std::int32_t mask, Visit visit) {
  Offset offset{0, 0, 0, 0, 0};
  for (offset.dc = 0; offset.dc < mask; ++offset.dc) {
    for (offset.dr = offset.dc == 0 ? 1 : 1 - mask; offset.dr < mask; ++offset.dr) {
      offset.ring = mask - (offset.dr < 0 ? -offset.dr : offset.dr);
      visit(static_cast<const Offset&>(offset));
      offset.first_ring_row += static_cast<std::size_t>(offset.ring);
      ++offset.index;
    }
  }
}

// Rows of kept distances over all offsets (the rows each_offset counts): an
// offset (dc, dr) needs the mask - |dr| image rows of p whose partner row lies
// in the same window rows.
inline std::uint64_t ring_rows(std::int32_t mask) {
  const std::uint64_t m = static_cast<std::uint64_t>(mask);
  return (m - 1) * m * m + m * (m - 1) / 2;
}

// Output columns per strip, for an image of out_cols output columns: kept
// rows of at most 512 pixels and about 384 KB of kept distances, but at least
// 8 output columns.
std::int32_t strip_columns(std::int32_t out_cols, std::int32_t mask);

// scan_image after its checks, with the plan given (plan_scan's, or one
// changed by a benchmark that sets variants side by side).
void scan_with_plan(const double* image, std::int32_t rows, std::int32_t cols,
                    std::int32_t channels, const ScanPlan& plan, bool want_direction,
                    double* magnitude, double* direction);

// Distance evaluations of one scan_image call (for the benchmarks' counters):
// every pixel pair of each strip whose rows a window covers, once.
double scan_distance_evaluations(std::int32_t rows, std::int32_t cols, std::int32_t mask);

}  // namespace vecspan_engine
