// The step of every maximum search of the engine: offered candidates in
// ascending order, a candidate replaces the one held only when it is strictly
// farther, so the first of equal distances stays and NaN never wins; -1 means
// none. Compare and blend, no arithmetic and no branch: which candidate wins
// is unpredictable on real images, and compilers turn plain selects on
// doubles into branches.
#pragma once

#include <cstdint>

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
