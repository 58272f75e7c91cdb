// Pruning passes of one channel from the window's extreme values, without its
// distances, where they decide every pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "simd.h"
#include "vector_distance.h"

namespace vecspan_engine {

// One channel: passes from the window's extreme values. For finite values of
// one sign (zeros included) whose squares neither overflow nor underflow, the
// norm of x is |x|, the ratio of two non-zero values is exactly 1 and its arc
// cosine 0, so the distance of x and y is 1 - (1 - sqrt((x - y)^2) / M):
// correctly rounded steps, each non-decreasing in |x - y|. The largest
// distance among the vectors left is then that of the largest value hi and
// the smallest lo, and it belongs to no other pair when it exceeds the
// distances of hi to the next smallest value and of the next largest value to
// lo, which bound every other pair's. Its first pair (lowest i, then lowest j)
// joins the first vector at hi and the first at lo; with hi == lo every pair
// is at +0 and the first pair joins the first two vectors left. That the arc
// cosine of 1 is +0 is the C library's to say: the caller checks it.
class ExtremePasses {
 public:
  // What one sweep over the values left finds: the largest and smallest, the
  // first vector at each, the next value inside each (-inf and +inf when
  // none), and the second vector left (-1 when fewer than two are left).
  struct Extremes {
    double hi, lo, below_hi, above_lo;
    std::int32_t at_hi, at_lo, second;

    // Before the first value: nothing found yet.
    static constexpr Extremes start() {
      constexpr double INF = std::numeric_limits<double>::infinity();
      return {-INF, INF, -INF, INF, -1, -1, -1};
    }
  };

  // values: the window's n pixel values, in window order.
  ExtremePasses(const double* values, std::int32_t n) : values_(values), n_(n) {}

  // Whether every value qualifies.
  bool apply() const {
    constexpr double SMALLEST = 0x1p-400;
    constexpr double LARGEST = 0x1p+400;
    bool non_negative = true;
    bool non_positive = true;
    std::int32_t k = 0;
#if defined(VECSPAN_SSE2)
    // The same tests two values at a time, their outcomes or-ed over the
    // window: an unpredictable branch per value costs more than the sweep.
    const __m128d magnitude_bits = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d zero = _mm_setzero_pd();
    __m128d refused = zero;
    __m128d negative = zero;
    __m128d positive = zero;
    for (; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d size = _mm_and_pd(v, magnitude_bits);
      const __m128d in_range = _mm_and_pd(_mm_cmpge_pd(size, _mm_set1_pd(SMALLEST)),
                                          _mm_cmple_pd(size, _mm_set1_pd(LARGEST)));
      refused = _mm_or_pd(refused, _mm_andnot_pd(_mm_or_pd(_mm_cmpeq_pd(v, zero), in_range),
                                                 _mm_castsi128_pd(_mm_set1_epi32(-1))));
      negative = _mm_or_pd(negative, _mm_cmplt_pd(v, zero));
      positive = _mm_or_pd(positive, _mm_cmpgt_pd(v, zero));
    }
    if (_mm_movemask_pd(refused) != 0) return false;
    non_negative = _mm_movemask_pd(negative) == 0;
    non_positive = _mm_movemask_pd(positive) == 0;
#endif
    for (; k < n_; ++k) {
      const double v = values_[k];
      const double size = std::fabs(v);
      if (!(v == 0.0 || (size >= SMALLEST && size <= LARGEST))) return false;
      non_negative = non_negative && !(v < 0.0);
      non_positive = non_positive && !(v > 0.0);
    }
    return non_negative || non_positive;
  }

  // The s passes of select_robust_pair, from the window's most distant pair.
  // False when a pass cannot tell its pair from the extremes alone; active
  // and the pair are then half-way and must be set up again.
  bool run(std::int32_t s, unsigned char* active, double& best_dist, std::int32_t& best_i,
           std::int32_t& best_j) const {
    for (std::int32_t pass = 0; pass < s; ++pass) {
      if (!(best_dist > -1.0)) return true;
      active[best_i] = 0;
      active[best_j] = 0;
      if (!first_pair(active, best_dist, best_i, best_j)) return false;
    }
    return true;
  }

  // The most distant pair of the vectors left (best_dist -1 when fewer than
  // two are), as the first largest rule over their distances names it: false
  // when the extremes cannot tell it. With every vector active, the window's
  // own pair, which the fold of its distances would give.
  bool first_pair(const unsigned char* active, double& best_dist, std::int32_t& best_i,
                  std::int32_t& best_j) const {
    const auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = sweep(active);
    if (second < 0) {
      best_dist = -1.0;
      return true;
    }
    if (hi == lo) {
      best_dist = 0.0;
      best_i = std::min(at_hi, at_lo);
      best_j = second;
      return true;
    }
    // below_hi and above_lo exist: lo is below hi and above_lo over lo.
    const double top = distance(hi, lo);
    if (!(top > distance(hi, above_lo)) || !(top > distance(below_hi, lo))) return false;
    best_dist = top;
    best_i = std::min(at_hi, at_lo);
    best_j = std::max(at_hi, at_lo);
    return true;
  }

 private:
  Extremes sweep(const unsigned char* active) const {
#if defined(VECSPAN_SSE2)
    if (n_ <= BRANCH_FREE_SWEEP) return sweep_by_vectors(active);
#endif
    auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = Extremes::start();
    for (std::int32_t k = 0; k < n_; ++k) {
      if (active[k] == 0) continue;
      const double v = values_[k];
      if (at_hi >= 0 && second < 0) second = k;
      if (v > hi) {
        below_hi = hi;
        hi = v;
        at_hi = k;
      } else if (v < hi && v > below_hi) {
        below_hi = v;
      }
      if (v < lo) {
        above_lo = lo;
        lo = v;
        at_lo = k;
      } else if (v > lo && v < above_lo) {
        above_lo = v;
      }
    }
    return {hi, lo, below_hi, above_lo, at_hi, at_lo, second};
  }

#if defined(VECSPAN_SSE2)
  // Up to this many values (mask 15) the sweep goes without a branch per
  // value; in larger windows the branches of the plain sweep are mostly
  // foreseen after the first values, and its one pass took 0.82x to 0.85x of
  // the time of the two passes here (one channel, masks 35 and 51, s 10^9).
  static constexpr std::int32_t BRANCH_FREE_SWEEP = 225;

  Extremes sweep_by_vectors(const unsigned char* active) const {
    constexpr double INF = std::numeric_limits<double>::infinity();
    auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = Extremes::start();
    // Without a branch per value (where the extremes lie is unpredictable):
    // the extremes from max/min over the values left, a value set aside
    // becoming -inf or +inf; then the next values inside them and the first
    // vectors at them, from comparisons with the extremes. The values are
    // finite, so max and min combine them in any order; of equal zeros
    // hi and lo take the first one's sign, as below, and the sign of the
    // next ones never matters (they only enter differences with non-zero
    // values).
    const auto left = [active](std::int32_t at) {
      __m128i lanes = _mm_cvtsi32_si128(active[at] | (active[at + 1] << 8));
      lanes = _mm_unpacklo_epi8(lanes, lanes);
      lanes = _mm_unpacklo_epi16(lanes, lanes);
      lanes = _mm_unpacklo_epi32(lanes, lanes);
      return _mm_castsi128_pd(_mm_xor_si128(_mm_cmpeq_epi32(lanes, _mm_setzero_si128()),
                                            _mm_set1_epi32(-1)));
    };
    const __m128d minus_inf = _mm_set1_pd(-INF);
    const __m128d plus_inf = _mm_set1_pd(INF);
    __m128d high = minus_inf;
    __m128d low = plus_inf;
    std::int32_t k = 0;
    for (; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d in = left(k);
      high = _mm_max_pd(high, simd::blend(in, v, minus_inf));
      low = _mm_min_pd(low, simd::blend(in, v, plus_inf));
    }
    double top = _mm_cvtsd_f64(_mm_max_sd(high, _mm_unpackhi_pd(high, high)));
    double bottom = _mm_cvtsd_f64(_mm_min_sd(low, _mm_unpackhi_pd(low, low)));
    for (; k < n_; ++k) {
      if (active[k] == 0) continue;
      top = values_[k] > top ? values_[k] : top;
      bottom = values_[k] < bottom ? values_[k] : bottom;
    }
    const __m128d top2 = _mm_set1_pd(top);
    const __m128d bottom2 = _mm_set1_pd(bottom);
    __m128d inner_high = minus_inf;
    __m128d inner_low = plus_inf;
    for (k = 0; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d in = left(k);
      inner_high = _mm_max_pd(inner_high, simd::blend(_mm_and_pd(in, _mm_cmplt_pd(v, top2)), v, minus_inf));
      inner_low = _mm_min_pd(inner_low, simd::blend(_mm_and_pd(in, _mm_cmpgt_pd(v, bottom2)), v, plus_inf));
      if (at_hi < 0) {
        const int at = _mm_movemask_pd(_mm_and_pd(in, _mm_cmpeq_pd(v, top2)));
        if (at != 0) at_hi = k + (at & 1 ? 0 : 1);
      }
      if (at_lo < 0) {
        const int at = _mm_movemask_pd(_mm_and_pd(in, _mm_cmpeq_pd(v, bottom2)));
        if (at != 0) at_lo = k + (at & 1 ? 0 : 1);
      }
    }
    below_hi = _mm_cvtsd_f64(_mm_max_sd(inner_high, _mm_unpackhi_pd(inner_high, inner_high)));
    above_lo = _mm_cvtsd_f64(_mm_min_sd(inner_low, _mm_unpackhi_pd(inner_low, inner_low)));
    for (; k < n_; ++k) {
      if (active[k] == 0) continue;
      const double v = values_[k];
      if (v < top && v > below_hi) below_hi = v;
      if (v > bottom && v < above_lo) above_lo = v;
      if (at_hi < 0 && v == top) at_hi = k;
      if (at_lo < 0 && v == bottom) at_lo = k;
    }
    if (at_hi >= 0) {
      hi = values_[at_hi];
      lo = values_[at_lo];
    }
    // The second vector left: the next one after the first.
    std::int32_t first = 0;
    while (first < n_ && active[first] == 0) ++first;
    for (k = first + 1; k < n_; ++k)
      if (active[k] != 0) {
        second = k;
        break;
      }
    return {hi, lo, below_hi, above_lo, at_hi, at_lo, second};
  }
#endif

  // vector_distance of two such values, either order: the angular factor
  // is 1, so 1 - (1 - sqrt((x - y)^2) / M), +0 for equal values.
  static double distance(double x, double y) {
    const double difference = x - y;
    const double square = difference * difference;
    if (square == 0.0) return square;
    return 1.0 - (1.0 - std::sqrt(square) / MAX_VECTOR_DISTANCE);
  }

  const double* values_;
  std::int32_t n_;
};

// The passes of one pixel with one channel from the extremes, where they
// decide them all (ExtremePasses): true when done. Otherwise active is all 1
// again and the pair is the window's most distant one, for the passes over
// bounds, which then run without second maxima (row_max bounding a row whose
// partner is set aside, searched again when it comes first).
inline bool prune_by_extremes(bool exact, const double* values, std::int32_t n, std::int32_t s,
                       unsigned char* active, double& best_dist, std::int32_t& best_i,
                       std::int32_t& best_j) {
  const ExtremePasses extremes(values, n);
  if (!exact || !extremes.apply()) return false;
  double dist = best_dist;
  std::int32_t i = best_i;
  std::int32_t j = best_j;
  if (extremes.run(s, active, dist, i, j)) {
    best_dist = dist;
    best_i = i;
    best_j = j;
    return true;
  }
  std::fill(active, active + n, static_cast<unsigned char>(1));
  return false;
}

// The window's own pair and its s passes from the extremes, before any fold
// (active all 1 on entry): true when they decide them all, with the outcome
// in best_dist, best_i and best_j. Otherwise active is all 1 again and the
// pair is undefined: the window takes it from its distances.
inline bool decide_by_extremes(bool exact, const double* values, std::int32_t n, std::int32_t s,
                               unsigned char* active, double& best_dist, std::int32_t& best_i,
                               std::int32_t& best_j) {
  const ExtremePasses extremes(values, n);
  if (!exact || !extremes.apply()) return false;
  if (extremes.first_pair(active, best_dist, best_i, best_j) &&
      extremes.run(s, active, best_dist, best_i, best_j))
    return true;
  std::fill(active, active + n, static_cast<unsigned char>(1));
  return false;
}

}  // namespace vecspan_engine
