// The one scratch block of a scan_image call: its arrays, sized from the
// arguments alone (scan_scratch_bytes reports the same sum), and where each
// of them lies in the block. Nothing is allocated per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "row_maxima.h"

namespace vecspan_engine {

constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b);

// Every scratch array of one call, in elements, from the arguments alone. Each
// array starts on a multiple of ALIGNMENT bytes of the one block.
constexpr std::uint64_t ALIGNMENT = 16;

struct Layout {
  std::int32_t strip = 0;      // output columns per strip
  std::int32_t stride = 0;     // pixels of one kept row: strip + mask - 1
  std::uint64_t distances = 0; // ring_rows * stride doubles
  std::uint64_t vectors = 0;   // mask rows of stride pixels of `channels` doubles
  std::uint64_t norms = 0;     // mask rows of stride doubles
  std::uint64_t pair_rows = 0; // offsets * mask row pointers
  std::uint64_t partners = 0;  // n * mask row pointers
  std::uint64_t n = 0;         // mask * mask
  std::uint64_t angles = 0;    // the offsets' directions, by offset_index
  std::uint64_t copies = 0;    // n * (n-1) / 2 distances of rows searched again
  std::uint64_t copied = 0;    // n flags, with copies
  std::uint64_t exact = 0;     // a flag per kept distance where keeps_exact_memo, else none
  std::uint64_t candidates = 0;  // the candidate passes' buckets (keeps_candidate_room)
  std::uint64_t bytes = 0;     // the block, SATURATED when it cannot exist
};

Layout scratch_layout(std::int32_t cols, std::int32_t channels, std::int32_t mask);

// The arrays of the block, carved in the order of scratch_layout. Nothing in
// them is set: each walk writes what it reads.
struct Scratch {
  double* distances;   // the strips' kept rows
  double* vectors;     // the last mask image rows of the strip (the table: n vectors)
  double* norms;
  double* minus_one;   // a kept row's width of -1
  const double** pair_rows;
  const double** partners;
  KeptRanks kept;      // MOST_KEPT ranks of n rows
  double* bound;       // the passes' per-row bounds
  std::int32_t* work_arg;
  unsigned char* active;  // n flags, active[-1] readable
  std::int64_t* place;    // window index -> column * (2*mask - 1) + row
  double* angles;         // by offset_index
  double* copies;         // rows searched again, or the window's table
  unsigned char* copied;
  unsigned char* exact;   // the memo of exact distances in the kept rows (Strip::exact)
  double* candidates;     // the candidate passes' buckets, or null
};

Scratch carve_scratch(unsigned char* block, const Layout& layout);

}  // namespace vecspan_engine
