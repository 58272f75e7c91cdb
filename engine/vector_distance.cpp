#include "vector_distance.h"

#include <cmath>

#include "acos_bound.h"

namespace vecspan_engine {

double vector_norm(const double* v, std::int32_t channels) {
  double sum = 0.0;
  for (std::int32_t k = 0; k < channels; ++k) sum += v[k] * v[k];
  return std::sqrt(sum);
}

namespace {

// The distance of x and y with angle(cosine, euclid) for the arc cosine: the
// C library's for the exact distance, angle_bound for its bound. One body,
// so that both take the same operations in the same order.
template <class Angle>
double distance_with(const double* x, const double* y, double norm_x, double norm_y,
                     std::int32_t channels, Angle angle) {
  double sq = 0.0;
  double dot = 0.0;
  for (std::int32_t k = 0; k < channels; ++k) {
    const double diff = x[k] - y[k];
    sq += diff * diff;
    dot += x[k] * y[k];
  }
  if (sq == 0.0) return sq;
  const double euclid = 1.0 - std::sqrt(sq) / MAX_VECTOR_DISTANCE;
  double angular = 1.0;
  if (dot != 0.0) angular = 1.0 - angle(dot / (norm_x * norm_y), euclid) * ANGLE_SCALE;
  return 1.0 - angular * euclid;
}

}  // namespace

double vector_distance(const double* x, const double* y, double norm_x,
                       double norm_y, std::int32_t channels) {
  return distance_with(x, y, norm_x, norm_y, channels,
                       [](double cosine, double) { return std::acos(cosine); });
}

double vector_distance_bound(const double* x, const double* y, double norm_x,
                             double norm_y, std::int32_t channels) {
  return distance_with(x, y, norm_x, norm_y, channels,
                       [](double cosine, double euclid) { return angle_bound(cosine, euclid); });
}

}  // namespace vecspan_engine
