// Pair distance and the per-window pair table.
//
// A window of n = mask*mask vectors is numbered column by column, top to bottom
// within a column. The table keeps, for i < j, dist[i][j] = the distance of
// vectors i and j (cells on and below the diagonal are never written), and for
// every row i < n-1 its largest distance row_max[i] (NaN never counts; -1 when
// no distance exceeds -1) with the lowest partner row_arg[i] that reaches it.
// row_arg[i] carries no meaning while row_max[i] is -1.
#pragma once

#include <cstdint>

namespace previous_engine {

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

// norms[m] = vector_norm(window_vectors[m]) for m = 0 .. n-1.
void compute_norms(const double* const* window_vectors, double* norms,
                   std::int32_t n, std::int32_t channels);

// Full build: every cell above the diagonal, row_max and row_arg for rows
// 0 .. n-2. Reads norms, never computes them; writes nothing else.
void build_pair_table(const double* const* window_vectors, double* const* dist,
                      double* row_max, const double* norms,
                      std::int32_t* row_arg, std::int32_t n,
                      std::int32_t channels);

}  // namespace previous_engine
