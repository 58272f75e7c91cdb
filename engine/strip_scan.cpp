#include "strip_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "bound_window.h"
#include "candidate_passes.h"
#include "extreme_passes.h"
#include "image_scan.h"
#include "pruning.h"
#include "row_maxima.h"
#include "strip_kernels.h"
#include "vector_distance.h"
#include "window_rows.h"

namespace vecspan_engine {

void scan_by_strips(const double* image, std::int32_t rows, std::int32_t cols,
                    std::int32_t channels, const ScanPlan& plan, const Layout& layout,
                    const Scratch& scratch, bool want_direction, double* magnitude,
                    double* direction) {
  const std::int32_t mask = plan.mask;
  const std::int32_t s = plan.passes;
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  KeptRanks kept = scratch.kept;
  double* const row_max = kept.value[0];
  double* const second_max = kept.value[1];
  std::int32_t* const row_arg = kept.partner[0];
  std::int32_t* const second_arg = kept.partner[1];
  unsigned char* const active = scratch.active;
  const double** const pair_rows = scratch.pair_rows;
  const double** const partners = scratch.partners;
  // The direction of a pair (i, j) is angles[place[j] - place[i] - 1]:
  // place[i] = column * (2*mask - 1) + row of window index i, so that the
  // difference less one is offset_index(dc, dr). No division and one atan per
  // offset instead of per pixel.
  std::int64_t* const place = scratch.place;
  double* const angles = scratch.angles;
  std::fill(scratch.minus_one, scratch.minus_one + layout.stride, -1.0);
  const std::int64_t span = 2 * std::int64_t{mask} - 1;
  if (want_direction) {
    for (std::int32_t i = 0; i < n; ++i) place[i] = (i / mask) * span + i % mask;
    each_offset(mask, [angles](const Offset& offset) {
      angles[offset.index] = offset_direction(offset.dc, offset.dr);
    });
  }

  const EdgeAngles edge_angles = EdgeAngles::taken();
  const std::int32_t out_cols = cols - mask + 1;
  // Misses of the passes over the windows of the last image row (see
  // ScanPlan::ranks_after).
  std::int64_t misses = 0;
  std::int64_t counted_windows = 0;
  // With extremes, the windows of the last image row that tried them and
  // those they left undecided (see ScanPlan::extremes_after).
  std::int64_t undecided = 0;
  std::int64_t tried = 0;
  for (std::int32_t first = 0; first < out_cols; first += layout.strip) {
    const std::int32_t windows = std::min(layout.strip, out_cols - first);  // output columns
    const Strip strip{image,           rows,
                      cols,            channels,
                      mask,            first,
                      windows + mask - 1, static_cast<std::size_t>(layout.stride),
                      scratch.distances, scratch.vectors,
                      scratch.norms,   edge_angles,
                      plan.memo ? scratch.exact : nullptr};
    // With bounds_by_row, the last image row that entered with bounds: the
    // windows of output row r hold bounds while it is r - half_width or
    // later.
    std::int32_t last_bound_row = -1;
    // With extremes, image rows enter without their distances, which
    // the windows the extremes decide never read: the last row whose
    // distances are in the kept rows (those before it as far as the windows
    // left read them).
    std::int32_t filled_row = -1;
    const auto enter = [&](std::int32_t row, bool bounds) {
      enter_image_row(strip, row);
      if (plan.extremes) return;
      fill_image_row(strip, row, bounds, 0);
      if (bounds) last_bound_row = row;
    };
    // The distances the windows of output row r read, where their image rows
    // entered without them (one channel: exact distances).
    const auto fill_window_rows = [&](std::int32_t r) {
      for (std::int32_t row = std::max(filled_row + 1, r - half_width); row <= r + half_width; ++row)
        fill_image_row(strip, row, false, r - half_width);
      filled_row = std::max(filled_row, r + half_width);
    };
    // The strip's first rows as the last strip's last row says.
    const auto bounds_now = [&] {
      return plan.bounds || (plan.bounds_by_row && plan.bounds_after(misses, counted_windows));
    };
    for (std::int32_t row = 0; row + 1 < mask; ++row) enter(row, bounds_now());
    CandidatePasses candidates(scratch.candidates, layout.candidates, scratch.copies, layout.copies,
                               mask, windows, plan.copied_rows);

    for (std::int32_t r = half_width; r < rows - half_width; ++r) {
      enter(r + half_width, bounds_now());
      const bool window_bounds = plan.bounds || last_bound_row >= r - half_width;
      point_pair_rows(strip, r, pair_rows);
      // How this row's windows take the extremes; with them, the row maxima
      // alone for the passes they leave.
      const RowExtremes row_extremes = plan.extremes_after(undecided, tried);
      const bool extremes_row = row_extremes == RowExtremes::first;
      kept.count = row_extremes != RowExtremes::none ? 1 : plan.ranks_after(misses, counted_windows);
      misses = 0;
      counted_windows = 0;
      undecided = 0;
      tried = 0;
      if (plan.candidates)
        candidates.start_row(r == half_width ? nullptr
                                             : magnitude + (r - 1) +
                                                   static_cast<std::size_t>(first + half_width) *
                                                       static_cast<std::size_t>(rows),
                             static_cast<std::size_t>(rows));
      // The fold of window column `column` (strip column at + column).
      const auto fold = [&](std::int32_t row_count, std::int32_t column, std::int32_t at) {
        if (plan.candidates)
          candidates.fold(partners, row_count, column * mask, at, at + column, kept);
        else
          fold_row_maxima(partners, row_count, mask, column * mask, at, kept);
      };
      // Every window column of the window at `at` folded afresh, in turn. The
      // last column's partners are also those of every later step, so they
      // stay.
      const auto fold_window = [&](std::int32_t at) {
        // Partners too, also without passes: each step to the right shifts
        // every row's partner (shift_kept_ranks), so none may hold what the
        // scratch held before.
        for (std::int32_t k = 0; k < std::max(kept.count, 2); ++k) {
          std::fill(kept.value[k], kept.value[k] + n, -1.0);
          std::fill(kept.partner[k], kept.partner[k] + n, -1);
        }
        for (std::int32_t column = 0; column < mask; ++column) {
          point_partner_column(pair_rows, mask, column, scratch.minus_one, partners);
          fold((column + 1) * mask, column, at);
        }
      };
      // The window whose row maxima the kept ranks hold (-1: none yet). In an
      // extremes_row the fold starts at the first window that the extremes
      // leave undecided, and steps along with every window after it.
      std::int32_t folded = -1;
      if (!extremes_row) {
        if (plan.extremes) fill_window_rows(r);
        fold_window(0);
        folded = 0;
      }
      const WindowRows window_rows{pair_rows, mask, 0,
                                   plan.copied_rows ? scratch.copies : nullptr, scratch.copied,
                                   plan.candidates ? candidates.copied_row_limit()
                                                   : std::numeric_limits<std::int32_t>::max()};
      // The bounds of the window at `at`: the kept rows themselves, not the
      // passes' copies. Made afresh for each use, so that it lives in
      // registers where it is inlined.
      const auto bound_window = [&](std::int32_t at) {
        return BoundWindow{{pair_rows, mask, at, nullptr, nullptr}, scratch.vectors, scratch.norms,
                           static_cast<std::size_t>(layout.stride), channels,
                           (r - half_width) % mask, &kept, scratch.distances, strip.exact};
      };
      // The values of the window at `at` (one channel), from the kept image
      // rows, where the passes' bounds would be.
      const auto window_values = [&](std::int32_t at) {
        double* const values = scratch.bound;
        for (std::int32_t b = 0; b < mask; ++b) {
          const double* row = scratch.vectors +
                              static_cast<std::size_t>((r - half_width + b) % mask) *
                                  static_cast<std::size_t>(layout.stride) +
                              static_cast<std::size_t>(at);
          for (std::int32_t a = 0; a < mask; ++a) values[a * mask + b] = row[a];
        }
        return values;
      };
      for (std::int32_t at = 0; at < windows; ++at) {
        if (folded >= 0 && folded < at) {
          shift_row_maxima(kept, n, mask);
          fold(n, mask - 1, at);
          folded = at;
        }
        double best_dist = -1.0;
        std::int32_t best_i = -1;
        std::int32_t best_j = -1;
        bool decided = false;
        // In a row over the distances, one window in EXTREMES_PROBE still
        // tells whether the extremes could take it, for the next row.
        if (plan.extremes && row_extremes == RowExtremes::none && at % EXTREMES_PROBE == 0) {
          ++tried;
          undecided += ExtremePasses(window_values(at), n).apply() ? 0 : 1;
        }
        if (extremes_row) {
          std::fill(active, active + n, static_cast<unsigned char>(1));
          decided = decide_by_extremes(edge_angles.of_one == 0.0, window_values(at), n, s, active,
                                       best_dist, best_i, best_j);
          ++tried;
          undecided += decided ? 0 : 1;
          if (!decided && folded < 0) {
            fill_window_rows(r);
            fold_window(at);
            folded = at;
          }
        }
        if (!decided) find_maximum_pair(row_max, row_arg, n, best_dist, best_i, best_j);
        if (!decided && window_bounds) bound_window(at).resolve(row_max, n, best_dist, best_i, best_j);
        if (!decided && s > 0 &&
            !(plan.candidates && candidates.take(at, s, best_dist, best_i, best_j))) {
          std::fill(active, active + n, static_cast<unsigned char>(1));
          if (plan.copied_rows)
            std::fill(scratch.copied, scratch.copied + n, static_cast<unsigned char>(0));
          WindowRows rows_here = window_rows;
          rows_here.at = at;
          bool done = false;
          if (row_extremes == RowExtremes::after_fold) {
            done = prune_by_extremes(edge_angles.of_one == 0.0, window_values(at), n, s, active,
                                     best_dist, best_i, best_j);
            ++tried;
            undecided += done ? 0 : 1;
          }
          ++counted_windows;
          // One call site, so that the passes stay inlined here: over exact
          // distances as they were, over bounds with each pass's pair made
          // exact (an instance of their own, so that the exact one keeps its
          // registers).
          const auto passes = [&](const auto& pairs) {
            return select_robust_pair(rows_here, kept, row_max, row_arg,
                                      kept.count == 1 ? row_max : second_max, second_arg, n, s,
                                      active, scratch.bound, scratch.work_arg, best_dist, best_i,
                                      best_j, pairs);
          };
          if (!done) misses += window_bounds ? passes(bound_window(at)) : passes(ExactPairs{});
        }
        const std::size_t out = static_cast<std::size_t>(r) +
                                static_cast<std::size_t>(first + half_width + at) *
                                    static_cast<std::size_t>(rows);
        magnitude[out] = best_dist;
        if (want_direction)
          direction[out] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : angles[place[best_j] - place[best_i] - 1];
      }
    }
  }
}

}  // namespace vecspan_engine
