// The step of every maximum search of the engine: offered candidates in
// ascending order, a candidate replaces the one held only when it is strictly
// farther, so the first of equal distances stays and NaN never wins; -1 means
// none. Compare and blend, no arithmetic and no branch: which candidate wins
// is unpredictable on real images, and compilers turn plain selects on
// doubles into branches.
#pragma once

#include <cstdint>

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

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

class FirstMaximum {
 public:
  FirstMaximum(double value, std::int32_t index)
      : value_(_mm_set_sd(value)), index_(_mm_cvtsi32_si128(index)) {}
  // Offers d at j; when `allowed` is false the offer is ignored.
  void offer(double d, std::int32_t j) { take(_mm_cmpgt_sd(_mm_set_sd(d), value_), d, j); }
  void offer_if(bool allowed, double d, std::int32_t j) {
    const __m128d gate = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<std::int64_t>(allowed)));
    take(_mm_and_pd(gate, _mm_cmpgt_sd(_mm_set_sd(d), value_)), d, j);
  }
  // A new maximum pushes the one held into `second` (which never exceeds it).
  void offer_keeping(FirstMaximum& second, double d, std::int32_t j) {
    const __m128d candidate = _mm_set_sd(d);
    const __m128d farther = _mm_cmpgt_sd(candidate, value_);
    second.take(_mm_cmpgt_sd(candidate, second.value_), d, j);
    second.value_ = blend(farther, value_, second.value_);
    second.index_ = blend(farther, index_, second.index_);
    take(farther, d, j);
  }
  double value() const { return _mm_cvtsd_f64(value_); }
  std::int32_t index() const { return _mm_cvtsi128_si32(index_); }

 private:
  static __m128d blend(__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
  }
  static __m128i blend(__m128d mask, __m128i yes, __m128i no) {
    const __m128i bits = _mm_castpd_si128(mask);
    return _mm_or_si128(_mm_and_si128(bits, yes), _mm_andnot_si128(bits, no));
  }
  void take(__m128d mask, double d, std::int32_t j) {
    value_ = blend(mask, _mm_set_sd(d), value_);
    index_ = blend(mask, _mm_cvtsi32_si128(j), index_);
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
#if defined(__SSE2__) || defined(_M_X64)
  // Four chains of maxima, so that one's latency hides behind the others.
  __m128d even = _mm_set1_pd(-1.0);
  __m128d odd = even;
  __m128d even2 = even;
  __m128d odd2 = even;
  for (; k + 8 <= count; k += 8) {
    even = _mm_max_pd(even, _mm_loadu_pd(values + k));
    odd = _mm_max_pd(odd, _mm_loadu_pd(values + k + 2));
    even2 = _mm_max_pd(even2, _mm_loadu_pd(values + k + 4));
    odd2 = _mm_max_pd(odd2, _mm_loadu_pd(values + k + 6));
  }
  for (; k + 4 <= count; k += 4) {
    even = _mm_max_pd(even, _mm_loadu_pd(values + k));
    odd = _mm_max_pd(odd, _mm_loadu_pd(values + k + 2));
  }
  even = _mm_max_pd(_mm_max_pd(even, even2), _mm_max_pd(odd, odd2));
  even = _mm_max_sd(even, _mm_unpackhi_pd(even, even));
  top = _mm_cvtsd_f64(even);
#endif
  for (; k < count; ++k) top = values[k] > top ? values[k] : top;
  top_i = -1;
  if (!(top > -1.0)) return top;
  // The first index at top from the bits of every comparison, without a
  // branch per pair: where it lies is unpredictable.
  for (std::int32_t base = 0;; base += 64) {
    const std::int32_t stop = base + (count - base < 64 ? count - base : 64);
    std::uint64_t equal = 0;
    k = base;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d level = _mm_set1_pd(top);
    for (; k + 4 <= stop; k += 4) {
      const __m128 low = _mm_castpd_ps(_mm_cmpeq_pd(_mm_loadu_pd(values + k), level));
      const __m128 high = _mm_castpd_ps(_mm_cmpeq_pd(_mm_loadu_pd(values + k + 2), level));
      equal |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))))
               << (k - base);
    }
#endif
    for (; k < stop; ++k) equal |= static_cast<std::uint64_t>(values[k] == top) << (k - base);
    if (equal != 0) {
      top_i = base + lowest_bit(equal);
      return values[top_i];
    }
  }
}
