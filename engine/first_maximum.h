// The step of every maximum search of the engine: offered candidates in
// ascending order, a candidate replaces the one held only when it is strictly
// farther, so the first of equal distances stays and NaN never wins; -1 means
// none. Compare and blend, no arithmetic and no branch: which candidate wins
// is unpredictable on real images, and compilers turn plain selects on
// doubles into branches.
//
// The negative-control build VECSPAN_TIE_RULE_FLIPPED (tests/engine) hands a
// tie to the last of equal values in first_largest and first_active_largest
// (the rows of a window, and the partners of a copied row): the scan's
// bit-identity sweeps must find windows where that names another pair.
#pragma once

#include <cstdint>

#include "simd.h"

namespace vecspan_engine {

// Index of the lowest set bit of a non-zero word.
inline std::int32_t lowest_bit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  std::int32_t k = 0;
  while (!(bits & 1)) {
    bits >>= 1;
    ++k;
  }
  return k;
#endif
}

#if defined(VECSPAN_SSE2)

class FirstMaximum {
 public:
  FirstMaximum(double value, std::int32_t index)
      : value_(_mm_set_sd(value)), index_(_mm_cvtsi32_si128(index)) {}
  // Offers d at j.
  void offer(double d, std::int32_t j) { take(_mm_cmpgt_sd(_mm_set_sd(d), value_), d, j); }
  // The same, ignored when `allowed` is false.
  void offer_if(bool allowed, double d, std::int32_t j) {
    const __m128d gate = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<std::int64_t>(allowed)));
    take(_mm_and_pd(gate, _mm_cmpgt_sd(_mm_set_sd(d), value_)), d, j);
  }
  // A new maximum pushes the one held into `second` (which never exceeds it).
  void offer_keeping(FirstMaximum& second, double d, std::int32_t j) {
    const __m128d candidate = _mm_set_sd(d);
    const __m128d farther = _mm_cmpgt_sd(candidate, value_);
    second.take(_mm_cmpgt_sd(candidate, second.value_), d, j);
    second.value_ = simd::blend(farther, value_, second.value_);
    second.index_ = simd::blend(_mm_castpd_si128(farther), index_, second.index_);
    take(farther, d, j);
  }
  double value() const { return _mm_cvtsd_f64(value_); }
  std::int32_t index() const { return _mm_cvtsi128_si32(index_); }

 private:
  void take(__m128d mask, double d, std::int32_t j) {
    value_ = simd::blend(mask, _mm_set_sd(d), value_);
    index_ = simd::blend(_mm_castpd_si128(mask), _mm_cvtsi32_si128(j), index_);
  }
  __m128d value_;
  __m128i index_;
};

#else

class FirstMaximum {
 public:
  FirstMaximum(double value, std::int32_t index) : value_(value), index_(index) {}
  void offer(double d, std::int32_t j) { offer_if(true, d, j); }
  void offer_if(bool allowed, double d, std::int32_t j) {
    const bool farther = allowed && d > value_;
    index_ = farther ? j : index_;
    value_ = farther ? d : value_;
  }
  void offer_keeping(FirstMaximum& second, double d, std::int32_t j) {
    const bool farther = d > value_;
    if (farther) {
      second.value_ = value_;
      second.index_ = index_;
    } else {
      second.offer(d, j);
    }
    offer(d, j);
  }
  double value() const { return value_; }
  std::int32_t index() const { return index_; }

 private:
  double value_;
  std::int32_t index_;
};

#endif

// The largest of values[0 .. count-1] (none is NaN, all at least -1) and in
// top_i the first index that holds it (-1 when that is -1). Without NaN the
// order in which maxima are combined does not matter; the value returned is
// the one at top_i, so that of equal zeros the first one's sign stays.
inline double first_largest(const double* values, std::int32_t count, std::int32_t& top_i) {
  std::int32_t k = 0;
  double top = -1.0;
#if defined(VECSPAN_SSE2)
  // Four chains of maxima, so that one's latency hides behind the others:
  // chain c takes values k + 2c and k + 2c + 1 of every eight.
  __m128d chain0 = _mm_set1_pd(-1.0);
  __m128d chain1 = chain0;
  __m128d chain2 = chain0;
  __m128d chain3 = chain0;
  for (; k + 8 <= count; k += 8) {
    chain0 = _mm_max_pd(chain0, _mm_loadu_pd(values + k));
    chain1 = _mm_max_pd(chain1, _mm_loadu_pd(values + k + 2));
    chain2 = _mm_max_pd(chain2, _mm_loadu_pd(values + k + 4));
    chain3 = _mm_max_pd(chain3, _mm_loadu_pd(values + k + 6));
  }
  for (; k + 4 <= count; k += 4) {
    chain0 = _mm_max_pd(chain0, _mm_loadu_pd(values + k));
    chain1 = _mm_max_pd(chain1, _mm_loadu_pd(values + k + 2));
  }
  chain0 = _mm_max_pd(_mm_max_pd(chain0, chain2), _mm_max_pd(chain1, chain3));
  chain0 = _mm_max_sd(chain0, _mm_unpackhi_pd(chain0, chain0));
  top = _mm_cvtsd_f64(chain0);
#endif
  for (; k < count; ++k) top = values[k] > top ? values[k] : top;
  top_i = -1;
  if (!(top > -1.0)) return top;
#if defined(VECSPAN_TIE_RULE_FLIPPED)
  for (k = count - 1; k >= 0; --k)
    if (values[k] == top) break;
  top_i = k;
  return values[k];
#endif
  // The first index at top from the bits of every comparison, without a
  // branch per pair: where it lies is unpredictable.
  for (std::int32_t base = 0;; base += 64) {
    const std::int32_t stop = base + (count - base < 64 ? count - base : 64);
    std::uint64_t equal = 0;
    k = base;
#if defined(VECSPAN_SSE2)
    const __m128d level = _mm_set1_pd(top);
    for (; k + 4 <= stop; k += 4) {
      const __m128i four = simd::narrow(_mm_cmpeq_pd(_mm_loadu_pd(values + k), level),
                                        _mm_cmpeq_pd(_mm_loadu_pd(values + k + 2), level));
      equal |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(four))) << (k - base);
    }
#endif
    for (; k < stop; ++k) equal |= static_cast<std::uint64_t>(values[k] == top) << (k - base);
    if (equal != 0) {
      top_i = base + lowest_bit(equal);
      return values[top_i];
    }
  }
}

// The first largest of values[0 .. count-1] whose flag in active[0 .. count-1]
// is set and that exceeds -1 (NaN never does), with its index in top_k (-1
// and -1 when there is none). With SSE2 a value whose flag is clear becomes a
// NaN (its bits or-ed with all ones), which max_pd passes over as it passes
// over a NaN distance; a maximum search over NaN-free values does not depend
// on the order in which it combines them, and the index is then the first
// one at that maximum, as the plain search finds. No distance is -0, so the
// first equal value is the first largest.
inline double first_active_largest(const double* values, const unsigned char* active,
                                   std::int32_t count, std::int32_t& top_k) {
  std::int32_t k = 0;
  double top = -1.0;
#if defined(VECSPAN_SSE2)
  // All ones in the lanes of the two values whose flag is clear.
  const auto cleared = [active](std::int32_t at) {
    std::int32_t pair = active[at] | (active[at + 1] << 8);
    __m128i lanes = _mm_cvtsi32_si128(pair);
    lanes = _mm_unpacklo_epi8(lanes, lanes);
    lanes = _mm_unpacklo_epi16(lanes, lanes);
    lanes = _mm_unpacklo_epi32(lanes, lanes);
    return _mm_castsi128_pd(_mm_cmpeq_epi32(lanes, _mm_setzero_si128()));
  };
  const auto masked = [&](std::int32_t at) { return _mm_or_pd(_mm_loadu_pd(values + at), cleared(at)); };
  __m128d chain0 = _mm_set1_pd(-1.0);
  __m128d chain1 = chain0;
  __m128d chain2 = chain0;
  __m128d chain3 = chain0;
  // max_pd(v, chain) is v > chain ? v : chain: a NaN v leaves the chain.
  for (; k + 8 <= count; k += 8) {
    chain0 = _mm_max_pd(masked(k), chain0);
    chain1 = _mm_max_pd(masked(k + 2), chain1);
    chain2 = _mm_max_pd(masked(k + 4), chain2);
    chain3 = _mm_max_pd(masked(k + 6), chain3);
  }
  for (; k + 2 <= count; k += 2) chain0 = _mm_max_pd(masked(k), chain0);
  chain0 = _mm_max_pd(_mm_max_pd(chain0, chain1), _mm_max_pd(chain2, chain3));
  chain0 = _mm_max_sd(chain0, _mm_unpackhi_pd(chain0, chain0));
  top = _mm_cvtsd_f64(chain0);
#endif
  for (; k < count; ++k) top = active[k] != 0 && values[k] > top ? values[k] : top;
  top_k = -1;
  if (!(top > -1.0)) return -1.0;
#if defined(VECSPAN_TIE_RULE_FLIPPED)
  for (k = count - 1; k >= 0; --k)
    if (active[k] != 0 && values[k] == top) break;
  top_k = k;
  return values[k];
#endif
  for (k = 0; k < count; ++k)
    if (active[k] != 0 && values[k] == top) break;
  top_k = k;
  return values[k];
}

}  // namespace vecspan_engine
