// Pair distance of two pixel vectors.
//
// Windows are numbered column by column, top to bottom within a column; a
// pair (i, j) of window indices is always taken with i < j, and its distance is
// vector_distance(vector i, vector j). Among equal distances the lowest index
// wins everywhere, and only values above -1 count (so NaN never does).
#pragma once

#include <cmath>
#include <cstdint>

namespace vecspan_engine {

// 255*sqrt(3) rounded to the nearest double: the distance from black to white.
// Computing 255*sqrt(3) in doubles gives one ulp less, so the bits are fixed.
constexpr double MAX_VECTOR_DISTANCE = 0x1.b9ac46d6ff45ep+8;  // 0x407B9AC46D6FF45E
// Close to 2/pi but three ulps below the nearest double. The distance is
// defined with this value: replacing it by 2/pi would change results.
constexpr double ANGLE_SCALE = 0x1.45f306dc9c880p-1;  // 0x3FE45F306DC9C880

// sqrt of one running sum of squares in channel order.
double vector_norm(const double* v, std::int32_t channels);

// 1 - (1 - angle*ANGLE_SCALE) * (1 - |x-y| / MAX_VECTOR_DISTANCE), evaluated in
// exactly that order. +0 for identical vectors (no sqrt, no acos); the angle
// counts only when the dot product is non-zero. The cosine goes to acos
// unclamped, so parallel vectors whose ratio rounds above 1 give NaN.
double vector_distance(const double* x, const double* y, double norm_x,
                       double norm_y, std::int32_t channels);

// vector_distance with angle_bound (acos_bound.h) in place of the C library's
// acos, operation for operation: never below vector_distance, NaN exactly
// where it is, the same bits where the pair has no angle. The bound that the
// SSE2 batches of the scan store, one pair at a time.
double vector_distance_bound(const double* x, const double* y, double norm_x,
                             double norm_y, std::int32_t channels);

// The C library's arc cosines of 1 and -1, taken once per call. With one
// channel the ratio of two pixels is nearly always exactly one of them (the
// norm of x is |x|), and the function gives the same value for the same
// argument; with more channels such ratios are too rare on photos to pay for
// the test.
struct EdgeAngles {
  double of_one;
  double of_minus_one;

  static EdgeAngles taken() { return {std::acos(1.0), std::acos(-1.0)}; }
  double arc_cosine(double ratio) const {
    if (ratio == 1.0) return of_one;
    if (ratio == -1.0) return of_minus_one;
    return std::acos(ratio);
  }
};

}  // namespace vecspan_engine
