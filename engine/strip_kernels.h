// The strips' kernels: an image row entering the kept rows (its vectors, norms
// and distances to the rows above it), and the pointers from a window's rows
// and partners into the kept rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_distance.h"

namespace vecspan_engine {

struct Strip {
  const double* image;
  std::int32_t rows, cols, channels, mask;
  std::int32_t first_x;  // image column of the strip's first kept pixel
  std::int32_t width;    // kept pixels per row: output columns + mask - 1
  std::size_t stride;    // pixels per kept row in the scratch
  double* distances;
  double* vectors;
  double* norms;
  EdgeAngles edge_angles;
  // The memo of the kept rows (ScanPlan::bounds_by_row), or null: exact[k]
  // is 1 where distances[k] is the exact distance of its pair, as
  // vector_distance gives it, and 0 where it may be a bound.
  unsigned char* exact;
};

// Image row `row` enters: its pixels are copied into a contiguous row (the
// image is column-major; this is the only strided read of it) and their
// norms taken.
void enter_image_row(const Strip& strip, std::int32_t row);

// The distances of image row `row` to the rows above it within a window
// (those from image row `top` on), bounds of them (BoundWindow) where
// `bounds` says so; the memo of the kept rows it fills says which. The row
// and the mask - 1 rows above it must be the last that entered, or among
// them: rows entered without their distances take them later, in the order
// they entered, so that each ring slot ends with the pair of the latest row.
void fill_image_row(const Strip& strip, std::int32_t row, bool bounds, std::int32_t top);

// pair_rows[offset * mask + b]: the kept distances of the offset for the
// pixels p in window row b of the windows centred on image row r.
void point_pair_rows(const Strip& strip, std::int32_t r, const double** pair_rows);

// partners[i * mask + b2] for window column `column` as partner: row i, in
// window column a and row b, gets the kept row of offset (column - a, b2 - b)
// of window row b, shifted to the pixel of i, for every partner after i (all
// of a later column, those below i in its own column), and the row of -1
// elsewhere.
void point_partner_column(const double* const* pair_rows, std::int32_t mask,
                          std::int32_t column, const double* minus_one,
                          const double** partners);

}  // namespace vecspan_engine
