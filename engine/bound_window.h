// A window of the strips whose kept rows hold bounds of the distances, and the
// exact test that turns the pair the bounds name into the window's own.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "image_scan.h"
#include "row_maxima.h"
#include "simd.h"
#include "vector_distance.h"
#include "window_rows.h"

namespace vecspan_engine {

// A window whose kept rows hold bounds of the distances (fill_distances with
// BOUNDS): its most distant pair from them, and that of each pruning pass
// (resolve_pass, the same test over the vectors left). The fold gives the first
// largest bound (row i, partner j); its exact distance d, recomputed with
// vector_distance from the strip's vectors and norms (the bits of the eager
// path), is the window's when no other pair's bound can reach it under the
// tie rule: every other row's largest bound below d for a lower row and at
// most d for a higher one, and within row i every other partner's bound
// below d before j and at most d after it. Otherwise every pair whose bound
// is d or more is made exact, in the order of the rows and partners, and the
// first largest of them is the window's pair: any pair at d or above is among
// them, and the pair (i, j) at d is. A pass's other rows hold the bounds of
// select_robust_pair, stale ones too (never below the row's largest bound to
// an active partner); a row that names an active partner whose kept ranks
// put the rest of the row out of reach is settled by that pair's exact
// distance instead of the fallback.
//
// With a memo (Strip::exact), a pair's exact distance is taken from its kept
// row where the memo has it, and otherwise computed and written there, in
// place of its bound: every value a window reads stays at or above its
// pair's exact distance, all the test above asks of them, and the row maxima
// and kept ranks folded from the bound before stay bounds as well.
struct BoundWindow {
  WindowRows rows;
  const double* vectors;  // the strip's kept image rows, slot y % mask for image row y
  const double* norms;
  std::size_t stride;
  std::int32_t channels;
  std::int32_t top_slot;  // slot of window row 0 among the kept image rows
  const KeptRanks* kept;  // the window's kept ranks (for the passes)
  double* distances;      // the strip's kept rows, with
  unsigned char* memo;    // their memo (Strip::exact), or null

  double exact(std::int32_t i, std::int32_t j) const {
    return memo == nullptr ? computed(i, j) : remembered(i, j);
  }

  // Out of line, so that the scan's loop, where resolve is inlined, stays
  // as small as without the memo.
  [[gnu::noinline]] double remembered(std::int32_t i, std::int32_t j) const {
    const std::size_t k = kept_entry(i, j);
    if (memo[k] != 0) return distances[k];
    const double d = computed(i, j);
    distances[k] = d;
    memo[k] = 1;
    return d;
  }

  double computed(std::int32_t i, std::int32_t j) const {
    const std::size_t a = place(i);
    const std::size_t b = place(j);
    const std::size_t step = static_cast<std::size_t>(channels);
    return vector_distance(vectors + a * step, vectors + b * step, norms[a], norms[b], channels);
  }

  // Where pair (i, j), i < j, of the window lies among the kept rows (the
  // entry that WindowRows::each_partner reads for it).
  std::size_t kept_entry(std::int32_t i, std::int32_t j) const {
    const std::int32_t mask = rows.mask;
    const std::int32_t a = i / mask;
    const std::int32_t b = i - a * mask;
    const std::int32_t a2 = j / mask;
    const std::int32_t b2 = j - a2 * mask;
    const std::size_t offset = static_cast<std::size_t>(offset_index(a2 - a, b2 - b, mask));
    const double* entry = rows.pair_rows[offset * static_cast<std::size_t>(mask) +
                                         static_cast<std::size_t>(b)] +
                          (rows.at + a);
    return static_cast<std::size_t>(entry - distances);
  }

  // Whether pairs (i, j) and (k, l) join the same two vectors, in either
  // order (their distances are then the same bits: vector_distance is
  // symmetric operation by operation). On photos the competitors of a
  // window's first pair are mostly such repeats.
  bool same_pair(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l) const {
    const std::size_t step = static_cast<std::size_t>(channels);
    const auto same = [&](std::int32_t u, std::int32_t v) {
      if (u == v) return true;
      const double* a = vectors + place(u) * step;
      const double* b = vectors + place(v) * step;
      for (std::size_t c = 0; c < step; ++c)
        if (!(a[c] == b[c]) || std::signbit(a[c]) != std::signbit(b[c])) return false;
      return true;
    };
    return (same(i, k) && same(j, l)) || (same(i, l) && same(j, k));
  }

  // Pixel of window vector i within the kept image rows.
  std::size_t place(std::int32_t i) const {
    const std::int32_t mask = rows.mask;
    const std::int32_t column = i / mask;
    std::int32_t slot = top_slot + (i - column * mask);
    slot -= slot >= mask ? mask : 0;
    return static_cast<std::size_t>(slot) * stride + static_cast<std::size_t>(rows.at + column);
  }

  static double largest_other_row(const double* row_max, std::int32_t count, std::int32_t skip) {
    double top = -1.0;
    std::int32_t i = 0;
#if defined(VECSPAN_SSE2)
    __m128d chain0 = _mm_set1_pd(-1.0);
    __m128d chain1 = chain0;
    const __m128i lanes = _mm_set_epi32(1, 1, 0, 0);
    const auto masked = [&](std::int32_t at) {
      const __m128d skipped =
          _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_add_epi32(lanes, _mm_set1_epi32(at)), _mm_set1_epi32(skip)));
      return _mm_andnot_pd(skipped, _mm_loadu_pd(row_max + at));  // +0 there, below any d > 0
    };
    for (; i + 4 <= count; i += 4) {
      chain0 = _mm_max_pd(chain0, masked(i));
      chain1 = _mm_max_pd(chain1, masked(i + 2));
    }
    chain0 = _mm_max_pd(chain0, chain1);
    top = _mm_cvtsd_f64(_mm_max_sd(chain0, _mm_unpackhi_pd(chain0, chain0)));
#endif
    for (; i < count; ++i)
      if (i != skip && row_max[i] > top) top = row_max[i];
    return top;
  }

  // Whether the kept ranks of row i (row_maxima.h) put every other active
  // partner of the row below d, where a pass found j as the row's first
  // largest active partner: j at rank r means that the partners of the
  // ranks above it are set aside (each is farther, or as far and lower), and
  // every partner after rank r is at most as far as rank r + 1.
  bool others_in_row_below(std::int32_t i, std::int32_t j, double d) const {
    for (std::int32_t r = 0; r + 1 < kept->count; ++r)
      if (kept->partner[r][i] == j) return kept->value[r + 1][i] < d;
    return false;
  }

  // The window's pair from row_max, its rows' largest bounds.
  void resolve(const double* row_max, std::int32_t n, double& best_dist, std::int32_t& best_i,
               std::int32_t& best_j) const {
    resolve_among<false>(row_max, nullptr, n - 1, nullptr, best_dist, best_i, best_j);
  }

  // A pruning pass's pair (select_robust_pair) among the active vectors, from
  // bound: per row, never below its largest bound to an active partner.
  // Apart from the passes, which it would crowd out of the registers.
  [[gnu::noinline]] void resolve_pass(const double* bound, const std::int32_t* work_arg,
                                      std::int32_t row_count, const unsigned char* active,
                                      double& best_dist, std::int32_t& best_i,
                                      std::int32_t& best_j) const {
    resolve_among<true>(bound, work_arg, row_count, active, best_dist, best_i, best_j);
  }

  // row_bound: row_count rows' bounds, every pair of a row (to an active
  // partner, with PASS) at most its row's; (best_i, best_j) the first pair at
  // the largest of them.
  // With PASS, row_arg names each row's partner at its bound, for the rows
  // whose partner is active (pruning.h: bound and work_arg).
  // Inlined into resolve and resolve_pass, the one caller of each (measured:
  // a call costs s 0 about 10 % at mask 5).
  template <bool PASS>
  [[gnu::always_inline]] void resolve_among(const double* row_bound, [[maybe_unused]] const std::int32_t* row_arg,
                     std::int32_t row_count, [[maybe_unused]] const unsigned char* active,
                     double& best_dist, std::int32_t& best_i, std::int32_t& best_j) const {
    if (best_i < 0) return;
    const auto left = [active](std::int32_t j) { return !PASS || active[j] != 0; };
    const double d = exact(best_i, best_j);
    // Whether row i, apart from best_i, has no pair that comes before the
    // chosen one: its bound below d for a lower row, at most d for a higher
    // one. Otherwise, in a pass, the row's named pair made exact where its
    // kept ranks put every other partner of the row below that (on photos
    // mostly the same two values as the chosen pair, at d itself).
    const auto behind = [&](std::int32_t i) {
      const auto before = [&](double v) { return i < best_i ? !(v < d) : v > d; };
      if (!before(row_bound[i])) return true;
      if (!PASS) return false;
      const std::int32_t j = row_arg[i];
      if (j < 0 || active[j] == 0) return false;
      std::int32_t r = 0;
      while (r + 1 < kept->count && kept->partner[r][i] != j) ++r;
      if (r + 1 >= kept->count || before(kept->value[r + 1][i])) return false;
      return !before(same_pair(i, j, best_i, best_j) ? d : exact(i, j));
    };
    // A chosen pair at -1 or below is no pair at all, however its bound
    // ranked it (huge vectors at an obtuse angle: the bound's angle may put
    // the pair far above -1 and the exact one far below): only the fallback,
    // which keeps exact distances above -1, can tell what is left.
    // Otherwise most windows: every other row's largest bound below d (no
    // NaN among them, so max combines them in any order).
    bool accepted = d > -1.0 && largest_other_row(row_bound, row_count, best_i) < d;
    if (d > -1.0 && !accepted) {
      accepted = true;
      for (std::int32_t i = 0; i < row_count && accepted; ++i)
        if (i != best_i) accepted = behind(i);
    }
    if (accepted && !(PASS && others_in_row_below(best_i, best_j, d)))
      rows.each_partner(best_i, [&](std::int32_t j, double bound) {
        if (j != best_j && left(j) && (j < best_j ? bound >= d : bound > d)) accepted = false;
      });
    if (accepted) {
      best_dist = d;
      return;
    }
    // The first largest in row and partner order, as FirstMaximum keeps it
    // (only a strictly greater value replaces the one held), with the row
    // and partner apart: i * n + j overflows from mask 217 on.
    double found = -1.0;
    std::int32_t found_i = -1;
    std::int32_t found_j = -1;
    // A row set aside holds the bound -1, which a d of -1 or below reaches:
    // its pairs are out whatever their bounds.
    for (std::int32_t i = 0; i < row_count; ++i) {
      if (!(row_bound[i] >= d) || !left(i)) continue;
      rows.each_partner(i, [&](std::int32_t j, double bound) {
        if (!(bound >= d) || !left(j)) return;
        const double v = same_pair(i, j, best_i, best_j) ? d : exact(i, j);
        if (v > found) {
          found = v;
          found_i = i;
          found_j = j;
        }
      });
    }
    best_dist = found;
    best_i = found_i;
    best_j = found_j;
  }
};

}  // namespace vecspan_engine
