// Rigorous bounds of a pair's distance without the C library's acos.
//
// The distance 1 - (1 - angle * ANGLE_SCALE) * euclid (vector_distance) takes
// the angle through correctly rounded steps, each monotonic in it: the angle
// times a positive constant, 1 minus that, times euclid, 1 minus that. So for
// euclid >= 0 the distance never decreases as the angle grows, and for
// euclid < 0 (more than three channels, or values beyond 0 .. 255) it never
// increases. angle_bound gives an angle on the right side of the C library's
// acos for the sign of euclid: put in place of that acos, the engine's own
// operations, in their own order, give a value never below the exact
// distance. A NaN comes out exactly where acos gives one (a cosine outside
// [-1, 1], or NaN), so a bound is NaN exactly when the distance is.
//
// The estimate: acos(x) = pi/2 -+ asin(|x|) for |x| < 1/2, and
// 2 asin(sqrt((1 - |x|) / 2)) or pi minus that for |x| >= 1/2 (which carries
// the square-root singularity at +-1), with asin(t) = t + t * z * P(z),
// z = t^2 <= 1/4, P the polynomial of ACOS_BOUND_POLYNOMIAL. The portable code
// branches, the SSE2 code selects per lane (or, when both lanes are 1/2 or
// above, takes their one branch alone): the same operations per value, so
// the same bits.
//
// The margin: |estimate - acos| <= E * acos, where E covers the polynomial's
// approximation error (a sup norm over the double coefficients below) and the
// rounding of every step of the estimate, including the two constants
// pi and pi/2 rounded to doubles; tests/acos_bound/prove_acos_bound.sol
// proves the value of E, and ctest runs it. The C library's acos is assumed
// within ACOS_LIBRARY_ULPS units in the last place of the true arc cosine
// (glibc's, and the Windows C runtime's that tests/acos_bound checks under
// wine, are within one), and acos(1) to be +0. ACOS_BOUND_MARGIN,
// applied as estimate * (1 +- margin) with one rounding, covers both; the
// proof fails if it does not. The margin is a power of two, so the product
// with the estimate (0, or at least 2^-27) is exact.
#pragma once

#include <cmath>
#include <cstdint>

#include "simd.h"

namespace vecspan_engine {

// P(z) = c[0] + c[1] z + ... + c[5] z^5: minimax of asin on [0, 1/2] in
// relative error with double coefficients (sollya's fpminimax), within
// 2^-31.7. Closer would cost a multiplication and an addition per 4 bits, and
// gain little: distances of a window closer than 2^-30 that are not equal
// are rare, and equal ones need the exact value anyway.
constexpr double ACOS_BOUND_POLYNOMIAL[] = {
    0x1.55554c212ea57p-3, 0x1.333891e99ca3ep-4, 0x1.6cac430451cb8p-5,
    0x1.04a39fb5161a9p-5, 0x1.d832f45dae119p-7, 0x1.339fa095cfc73p-5};
constexpr int ACOS_BOUND_DEGREE = 5;
constexpr double ACOS_HALF_PI = 0x1.921fb54442d18p+0;  // pi/2 rounded to nearest
constexpr double ACOS_PI = 0x1.921fb54442d18p+1;       // pi rounded to nearest

// How far from the true arc cosine the C library's acos may be.
constexpr int ACOS_LIBRARY_ULPS = 16;
// The negative-control test build makes it too small on purpose.
#if defined(VECSPAN_ACOS_BOUND_MARGIN)
constexpr double ACOS_BOUND_MARGIN = VECSPAN_ACOS_BOUND_MARGIN;
#else
constexpr double ACOS_BOUND_MARGIN = 0x1p-30;
#endif

// The estimate of acos(x) described above, before the margin.
inline double arc_cosine_estimate(double x) {
  const double a = std::fabs(x);
  const bool negative = x < 0.0;
  const bool inner = a < 0.5;  // false for NaN, whose square root stays NaN
  double z, t;
  if (inner) {
    z = a * a;
    t = a;
  } else {
    z = (1.0 - a) * 0.5;
    t = std::sqrt(z);
  }
  double p = ACOS_BOUND_POLYNOMIAL[ACOS_BOUND_DEGREE];
  for (int i = ACOS_BOUND_DEGREE - 1; i >= 0; --i) p = ACOS_BOUND_POLYNOMIAL[i] + z * p;
  const double r = t + t * z * p;
  const double scaled = inner ? r : r + r;
  const double offset = inner ? ACOS_HALF_PI : negative ? ACOS_PI : 0.0;
  return inner != negative ? offset - scaled : offset + scaled;
}

// The angle whose distance bounds the exact one from above, for a pair whose
// Euclidean factor is euclid: the estimate plus the margin for euclid >= 0,
// minus it below (angle + (-slack) is angle - slack, bit for bit). A pair
// without an angle may pass cosine 1: its bound is +0, the angle the engine
// gives it. The sign of euclid is or-ed into the slack, as the SSE2 code
// does, so that a negative margin (the negative-control builds) lowers every
// angle in both.
inline double angle_bound(double cosine, double euclid) {
  const double angle = arc_cosine_estimate(cosine);
  const double slack = angle * ACOS_BOUND_MARGIN;
  return angle + (std::signbit(euclid) ? -std::fabs(slack) : slack);
}

#if defined(VECSPAN_SSE2)
namespace acos_bound_simd {

inline __m128d polynomial(__m128d z) {
  __m128d p = _mm_set1_pd(ACOS_BOUND_POLYNOMIAL[ACOS_BOUND_DEGREE]);
  for (int i = ACOS_BOUND_DEGREE - 1; i >= 0; --i)
    p = _mm_add_pd(_mm_set1_pd(ACOS_BOUND_POLYNOMIAL[i]), _mm_mul_pd(z, p));
  return p;
}

// Two lanes of arc_cosine_estimate, step for step.
inline __m128d estimate(__m128d x) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d a = _mm_andnot_pd(sign, x);
  const __m128d negative = _mm_cmplt_pd(x, _mm_setzero_pd());
  const __m128d inner = _mm_cmplt_pd(a, half);
  const __m128d outer_z = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), a), half);
  const __m128d z = simd::blend(inner, _mm_mul_pd(a, a), outer_z);
  const __m128d t = simd::blend(inner, a, _mm_sqrt_pd(outer_z));
  const __m128d r = _mm_add_pd(t, _mm_mul_pd(_mm_mul_pd(t, z), polynomial(z)));
  const __m128d scaled = simd::blend(inner, r, _mm_add_pd(r, r));
  const __m128d offset = simd::blend(inner, _mm_set1_pd(ACOS_HALF_PI),
                                     _mm_and_pd(negative, _mm_set1_pd(ACOS_PI)));
  // offset - scaled is offset + (-scaled), bit for bit.
  const __m128d flip = _mm_and_pd(_mm_xor_pd(inner, negative), sign);
  return _mm_add_pd(offset, _mm_xor_pd(scaled, flip));
}

// The same for lanes of 1/2 or above, nearly every cosine of a photo: the one
// branch they take, where the selects above give 0 + (r + r) = r + r.
inline __m128d estimate_from_half(__m128d x) {
  const __m128d z = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), x), _mm_set1_pd(0.5));
  const __m128d t = _mm_sqrt_pd(z);
  const __m128d r = _mm_add_pd(t, _mm_mul_pd(_mm_mul_pd(t, z), polynomial(z)));
  return _mm_add_pd(r, r);
}

}  // namespace acos_bound_simd

inline __m128d arc_cosine_estimate(__m128d x) {
  return _mm_movemask_pd(_mm_cmpge_pd(x, _mm_set1_pd(0.5))) == 3
             ? acos_bound_simd::estimate_from_half(x)
             : acos_bound_simd::estimate(x);
}

inline __m128d angle_bound(__m128d cosine, __m128d euclid) {
  const __m128d angle = arc_cosine_estimate(cosine);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d slack = _mm_mul_pd(angle, _mm_set1_pd(ACOS_BOUND_MARGIN));
  return _mm_add_pd(angle, _mm_or_pd(slack, _mm_and_pd(euclid, sign)));
}
#endif

// angle[m] = angle_bound(cosine[m], euclid[m]) for m < count, two at a time
// with SSE2 (the same bits).
inline void fill_angle_bounds(const double* cosine, const double* euclid, std::int32_t count,
                              double* angle) {
  std::int32_t m = 0;
#if defined(VECSPAN_SSE2)
  for (; m + 2 <= count; m += 2)
    _mm_storeu_pd(angle + m, angle_bound(_mm_loadu_pd(cosine + m), _mm_loadu_pd(euclid + m)));
#endif
  for (; m < count; ++m) angle[m] = angle_bound(cosine[m], euclid[m]);
}

}  // namespace vecspan_engine
