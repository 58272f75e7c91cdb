#include "pair_table.h"

#include <cmath>

namespace previous_engine {

double vector_norm(const double* v, std::int32_t channels) {
  double sum = 0.0;
  for (std::int32_t k = 0; k < channels; ++k) sum += v[k] * v[k];
  return std::sqrt(sum);
}

double vector_distance(const double* x, const double* y, double norm_x,
                       double norm_y, std::int32_t channels) {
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
  if (dot != 0.0) angular = 1.0 - std::acos(dot / (norm_x * norm_y)) * ANGLE_SCALE;
  return 1.0 - angular * euclid;
}

void compute_norms(const double* const* window_vectors, double* norms,
                   std::int32_t n, std::int32_t channels) {
  for (std::int32_t m = 0; m < n; ++m)
    norms[m] = vector_norm(window_vectors[m], channels);
}

void build_pair_table(const double* const* window_vectors, double* const* dist,
                      double* row_max, const double* norms,
                      std::int32_t* row_arg, std::int32_t n,
                      std::int32_t channels) {
  // One partner variable for the whole build: a row without any distance above
  // -1 inherits the previous row's partner (or 1). Nothing reads it there.
  std::int32_t partner = 1;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    double best = -1.0;
    const double* xi = window_vectors[i];
    double* row = dist[i];
    for (std::int32_t j = i + 1; j < n; ++j) {
      const double d = vector_distance(xi, window_vectors[j], norms[i], norms[j], channels);
      row[j] = d;
      // Selects, not a branch: the comparison is unpredictable on real images.
      const bool farther = d > best;
      partner = farther ? j : partner;
      best = farther ? d : best;
    }
    row_max[i] = best;
    row_arg[i] = partner;
  }
}

}  // namespace previous_engine
