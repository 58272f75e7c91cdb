// Row maxima of a window, carried one column to the right along an image row.
//
// Window vector i's row maximum is the first largest of its distances to the
// vectors after it. Those are the vectors below it in its own window column,
// then every vector of each later column, so a row maximum is folded column by
// column: a full build folds the columns 0 .. mask-1 one after the other, and
// a step to the right carries the rows of the vectors that stay (vector i+mask
// of the old window is vector i of the new one) and folds only the new
// column. Both run fold_partner_column, the one loop that folds kept distances
// into row maxima (the distances themselves are computed as image rows enter).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "first_maximum.h"
#include "simd.h"

namespace vecspan_engine {

// The largest number of partners a row keeps: its first largest distance and
// the next three (what pruning passes step through before searching a row
// again).
constexpr std::int32_t MOST_KEPT = 4;

// Every row's kept partners, rank by rank: rank 0 is the row maximum
// (row_max/row_arg), rank k the first largest distance of the row without the
// partners of ranks 0 .. k-1 (-1 when none exceeds -1). `count` ranks, 1 to
// MOST_KEPT, of n entries each.
struct KeptRanks {
  double* value[MOST_KEPT];
  std::int32_t* partner[MOST_KEPT];
  std::int32_t count;
};

// Rows of the vectors that stay move down by mask; those of the new column,
// and of the last vector that stays (it had no partner after it), start again
// from nothing. Every kept rank moves with them, and with more than one rank
// every row starting again names -1 as its partners.
template <std::int32_t KEPT>
inline void shift_kept_ranks(const KeptRanks& kept, std::int32_t n, std::int32_t mask) {
  const std::int32_t shared = n - mask;
  for (std::int32_t k = 0; k < KEPT; ++k) {
    double* const value = kept.value[k];
    std::int32_t* const partner = kept.partner[k];
    for (std::int32_t i = 0; i < shared; ++i) {
      value[i] = value[i + mask];
      partner[i] = partner[i + mask] - mask;
    }
    std::fill(value + shared, value + n, -1.0);
  }
  if (KEPT == 1) return;
  // The passes read the partners of every row, also of rows without one.
  for (std::int32_t k = 0; k < KEPT; ++k) std::fill(kept.partner[k] + shared, kept.partner[k] + n, -1);
}

inline void shift_row_maxima(const KeptRanks& kept, std::int32_t n, std::int32_t mask) {
  switch (kept.count) {
    case 1: shift_kept_ranks<1>(kept, n, mask); break;
    case 2: shift_kept_ranks<2>(kept, n, mask); break;
    case 3: shift_kept_ranks<3>(kept, n, mask); break;
    default: shift_kept_ranks<MOST_KEPT>(kept, n, mask);
  }
}

#if defined(VECSPAN_SSE2)
// One kept rank of four rows: their values in two registers, their partners
// in one.
struct FourRows {
  __m128d low;
  __m128d high;
  __m128i partner_;

  static FourRows load(const double* value, const std::int32_t* partner) {
    return {_mm_loadu_pd(value), _mm_loadu_pd(value + 2),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(partner))};
  }
  void store(double* value, std::int32_t* partner) const {
    _mm_storeu_pd(value, low);
    _mm_storeu_pd(value + 2, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(partner), partner_);
  }
  // Lanes whose d is farther than this rank (never for NaN).
  __m128i beyond(__m128d d_low, __m128d d_high) const {
    return simd::narrow(_mm_cmpgt_pd(d_low, low), _mm_cmpgt_pd(d_high, high));
  }
  // The rank below `above` once d (at partner j) is offered: above's old
  // entry where d is beyond above, d where it is beyond this rank only.
  void follow(const FourRows& above, __m128i beyond_above, __m128i beyond_this, __m128d d_low,
              __m128d d_high, __m128i j) {
    partner_ = simd::blend(beyond_above, above.partner_, simd::blend(beyond_this, j, partner_));
    low = _mm_max_pd(_mm_min_pd(above.low, d_low), low);
    high = _mm_max_pd(_mm_min_pd(above.high, d_high), high);
  }
};
#endif

// Folds the partners first_partner .. first_partner+mask-1 (one window column)
// into rows 0 .. row_count-1: partners[i*mask + b] points at the distances of
// row i and partner first_partner+b for consecutive pixels, of which entry
// `at` is this window's (a row of -1 for a partner that is not after i).
// Partners come in ascending order and only a strictly greater distance
// replaces a kept one, so the lowest partner keeps a tie and NaN never wins.
// KEPT ranks (kept.count) are kept: a distance beyond rank k pushes ranks
// k .. KEPT-2 one down, so that rank k is the first largest distance of the
// row without the partners above it: what the pruning passes take when those
// are set aside.
//
// Every distance folded is also offered to `sink` (candidate_passes.h keeps
// the pairs at a threshold or above, from the loads the fold makes anyway):
// with SSE2 sink.four(d_low, d_high, i, j) for rows i .. i+3 and partner j,
// and sink.one(d, i, j) for a row alone. The default sink does nothing.
struct NoSink {
#if defined(VECSPAN_SSE2)
  void four(__m128d, __m128d, std::int32_t, std::int32_t) {}
#endif
  void one(double, std::int32_t, std::int32_t) {}
};

template <std::int32_t KEPT, class Sink = NoSink>
inline void fold_partner_column(const double* const* partners, std::int32_t row_count,
                                std::int32_t mask, std::int32_t first_partner,
                                std::int32_t at, const KeptRanks& kept, Sink&& sink = Sink{}) {
  static_assert(KEPT >= 1 && KEPT <= MOST_KEPT, "ranks kept");
  const std::size_t side = static_cast<std::size_t>(mask);
  double* const value0 = kept.value[0];
  double* const value1 = kept.value[KEPT > 1 ? 1 : 0];
  std::int32_t* const partner0 = kept.partner[0];
  std::int32_t* const partner1 = kept.partner[KEPT > 1 ? 1 : 0];
  std::int32_t i = 0;
#if defined(VECSPAN_SSE2)
  double* const value2 = kept.value[KEPT > 2 ? 2 : 0];
  double* const value3 = kept.value[KEPT > 3 ? 3 : 0];
  std::int32_t* const partner2 = kept.partner[KEPT > 2 ? 2 : 0];
  std::int32_t* const partner3 = kept.partner[KEPT > 3 ? 3 : 0];
  // Several rows at once, one in each lane: the same outcome as FirstMaximum,
  // lane by lane. max_pd(d, best) is d > best ? d : best, FirstMaximum's step on
  // the value. Rank k (k > 0) becomes rank k-1 when d is beyond that, d when d
  // beats only rank k, else stays: max_pd(min_pd(above, d), rank) in one go
  // (min_pd(above, d) is `above` when d is farther, else d, NaN included, and
  // max_pd keeps the rank against NaN and ties). That gives FirstMaximum's
  // bits as long as no maximum is -0, and no distance is: 1 - y is +0 when y
  // is 1, and identical vectors give +0. The (at most three) rows left over by
  // four go through the portable steps.
  // Four rows at once: their values in two registers per rank, their partners
  // in one.
  for (; i + 4 <= row_count; i += 4) {
    const double* const* row0 = partners + static_cast<std::size_t>(i) * side;
    const double* const* row1 = row0 + side;
    const double* const* row2 = row1 + side;
    const double* const* row3 = row2 + side;
    // Named ranks rather than an array: -O2 keeps them in registers.
    FourRows rank0 = FourRows::load(value0 + i, partner0 + i);
    FourRows rank1 = KEPT > 1 ? FourRows::load(value1 + i, partner1 + i) : rank0;
    FourRows rank2 = KEPT > 2 ? FourRows::load(value2 + i, partner2 + i) : rank0;
    FourRows rank3 = KEPT > 3 ? FourRows::load(value3 + i, partner3 + i) : rank0;
    for (std::int32_t b = 0; b < mask; ++b) {
      const __m128d d_low = _mm_loadh_pd(_mm_load_sd(row0[b] + at), row1[b] + at);
      const __m128d d_high = _mm_loadh_pd(_mm_load_sd(row2[b] + at), row3[b] + at);
      sink.four(d_low, d_high, i, first_partner + b);
      const __m128i j = _mm_set1_epi32(first_partner + b);
      const __m128i beyond0 = rank0.beyond(d_low, d_high);
      // From the last rank up, so that each reads the rank above as it was.
      if (KEPT > 1) {
        const __m128i beyond1 = rank1.beyond(d_low, d_high);
        if (KEPT > 2) {
          const __m128i beyond2 = rank2.beyond(d_low, d_high);
          if (KEPT > 3) rank3.follow(rank2, beyond2, rank3.beyond(d_low, d_high), d_low, d_high, j);
          rank2.follow(rank1, beyond1, beyond2, d_low, d_high, j);
        }
        rank1.follow(rank0, beyond0, beyond1, d_low, d_high, j);
      }
      rank0.low = _mm_max_pd(d_low, rank0.low);
      rank0.high = _mm_max_pd(d_high, rank0.high);
      rank0.partner_ = simd::blend(beyond0, j, rank0.partner_);
    }
    rank0.store(value0 + i, partner0 + i);
    if (KEPT > 1) rank1.store(value1 + i, partner1 + i);
    if (KEPT > 2) rank2.store(value2 + i, partner2 + i);
    if (KEPT > 3) rank3.store(value3 + i, partner3 + i);
  }
#endif
  for (; i < row_count; ++i) {
    const double* const* row = partners + static_cast<std::size_t>(i) * side;
    FirstMaximum best(value0[i], partner0[i]);
    if (KEPT == 1) {
      for (std::int32_t b = 0; b < mask; ++b) {
        sink.one(row[b][at], i, first_partner + b);
        best.offer(row[b][at], first_partner + b);
      }
    } else if (KEPT == 2) {
      FirstMaximum next(value1[i], partner1[i]);
      for (std::int32_t b = 0; b < mask; ++b) {
        sink.one(row[b][at], i, first_partner + b);
        best.offer_keeping(next, row[b][at], first_partner + b);
      }
      value1[i] = next.value();
      partner1[i] = next.index();
    } else {
      double value[KEPT];
      std::int32_t partner[KEPT];
      for (std::int32_t k = 0; k < KEPT; ++k) {
        value[k] = kept.value[k][i];
        partner[k] = kept.partner[k][i];
      }
      for (std::int32_t b = 0; b < mask; ++b) {
        const double d = row[b][at];
        sink.one(d, i, first_partner + b);
        // The first rank that d is beyond takes it; the ranks after it move
        // one down.
        std::int32_t k = 0;
        while (k < KEPT && !(d > value[k])) ++k;
        for (std::int32_t down = KEPT - 1; down > k; --down) {
          value[down] = value[down - 1];
          partner[down] = partner[down - 1];
        }
        if (k < KEPT) {
          value[k] = d;
          partner[k] = first_partner + b;
        }
      }
      for (std::int32_t k = 1; k < KEPT; ++k) {
        kept.value[k][i] = value[k];
        kept.partner[k][i] = partner[k];
      }
      kept.value[0][i] = value[0];
      kept.partner[0][i] = partner[0];
      continue;
    }
    value0[i] = best.value();
    partner0[i] = best.index();
  }
}

// fold_partner_column with the kept ranks of `kept.count`. A call of its own
// (measured: inlined into the scan's loop, it cost s 0 a few per cent).
[[gnu::noinline]] inline void fold_row_maxima(const double* const* partners, std::int32_t row_count, std::int32_t mask,
                            std::int32_t first_partner, std::int32_t at, const KeptRanks& kept) {
  switch (kept.count) {
    case 1: fold_partner_column<1>(partners, row_count, mask, first_partner, at, kept); break;
    case 2: fold_partner_column<2>(partners, row_count, mask, first_partner, at, kept); break;
    case 3: fold_partner_column<3>(partners, row_count, mask, first_partner, at, kept); break;
    default: fold_partner_column<MOST_KEPT>(partners, row_count, mask, first_partner, at, kept);
  }
}

}  // namespace vecspan_engine
