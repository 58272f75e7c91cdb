// The rows of one window of the strips, read straight from the distances kept
// per pixel pair: the partners of a row in ascending order, and a row searched
// again for a pruning pass (copied first when the plan asks for copied rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "first_maximum.h"
#include "image_scan.h"

namespace vecspan_engine {

// Rows of one window, searched again straight from the kept distances for a
// pass whose row lost its partners. With `copies`, a row's distances are
// copied into a contiguous row at its first search in a window, and its later
// searches read the copy: the kept distances of one window row lie scattered
// over the whole ring, one cache line (and at large masks one page) per
// partner.
struct WindowRows {
  const double* const* pair_rows;  // [offset * mask + window row of p]
  std::int32_t mask;
  std::int32_t at;  // the window's first column within the strip
  double* copies;   // row i at copy_start(i), n-1-i distances; or null
  unsigned char* copied;  // copied[i]: row i of this window is in copies
  // Rows from this one on are searched straight from the kept distances
  // (the candidate passes' buckets take the end of the copies).
  std::int32_t copy_limit = std::numeric_limits<std::int32_t>::max();

  static std::size_t copy_start(std::int32_t i, std::int32_t n) {
    const std::size_t row = static_cast<std::size_t>(i);
    return row * static_cast<std::size_t>(n - 1) - row * (row - 1) / 2;
  }

  // Calls visit(j, distance) for the partners j > i of row i in ascending
  // order: those below i in its column, then every later column.
  template <class Visit>
  [[gnu::always_inline]] void each_partner(std::int32_t i, Visit visit) const {
    const std::int32_t a = i / mask;
    const std::int32_t b = i % mask;
    const std::size_t x = static_cast<std::size_t>(at + a);
    const std::size_t side = static_cast<std::size_t>(mask);
    const std::size_t row = static_cast<std::size_t>(b);
    for (std::int32_t b2 = b + 1; b2 < mask; ++b2)
      visit(a * mask + b2,
            pair_rows[static_cast<std::size_t>(offset_index(0, b2 - b, mask)) * side + row][x]);
    for (std::int32_t a2 = a + 1; a2 < mask; ++a2) {
      const double* const* column =
          pair_rows + static_cast<std::size_t>(offset_index(a2 - a, -b, mask)) * side + row;
      for (std::int32_t b2 = 0; b2 < mask; ++b2)
        visit(a2 * mask + b2, column[static_cast<std::size_t>(b2) * side][x]);
    }
  }

  // The first largest distance of row i to an active partner (-1 and -1 when
  // none exceeds -1).
  // Inlined into each instance of the passes (measured: a call costs them).
  [[gnu::always_inline]] void search_row(std::int32_t i, const unsigned char* active,
                                         double& value, std::int32_t& partner) const {
    if (copies == nullptr || i >= copy_limit) {
      FirstMaximum found(-1.0, -1);
      each_partner(i, [&](std::int32_t j, double d) { found.offer_if(active[j] != 0, d, j); });
      value = found.value();
      partner = found.index();
      return;
    }
    const std::int32_t n = mask * mask;
    double* row = copies + copy_start(i, n);
    if (copied[i] == 0) {
      each_partner(i, [row, i](std::int32_t j, double d) { row[j - i - 1] = d; });
      copied[i] = 1;
    }
    std::int32_t k = -1;
    value = first_active_largest(row, active + i + 1, n - 1 - i, k);
    partner = k < 0 ? -1 : i + 1 + k;
  }
};

}  // namespace vecspan_engine
