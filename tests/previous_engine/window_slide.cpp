#include "window_slide.h"

#include <algorithm>

#include "pair_table.h"

namespace previous_engine {

void shift_norms(const double* const* window_vectors, double* norms,
                 std::int32_t mask, std::int32_t n, std::int32_t channels) {
  const std::int32_t shared = n - mask;
  for (std::int32_t k = 0; k < shared; ++k) norms[k] = norms[k + mask];
  for (std::int32_t k = shared; k < n; ++k)
    norms[k] = vector_norm(window_vectors[k], channels);
}

void slide_pair_table(const double* const* window_vectors, double* const* dist,
                      double* row_max, const double* norms,
                      std::int32_t* row_arg, std::int32_t n, std::int32_t mask,
                      std::int32_t channels) {
  const std::int32_t shared = n - mask;
  // Ascending rows: source row i + mask is read before it becomes a destination.
  // The partners of the source row are exactly the shared vectors after i, so
  // its maximum and lowest maximal partner carry over without a comparison.
  for (std::int32_t i = 0; i + 1 < shared; ++i) {
    row_max[i] = row_max[i + mask];
    row_arg[i] = row_arg[i + mask] - mask;
    const double* src = dist[i + mask];
    std::copy(src + i + 1 + mask, src + shared + mask, dist[i] + i + 1);
  }
  // The last shared vector and the new column but its last vector have no
  // shared partner: their maxima start again from nothing.
  if (mask >= 2)
    std::fill(row_max + (shared - 1), row_max + (n - 1), -1.0);
  // New pairs only tie-break by strictly greater, so a shared partner that
  // reaches the maximum keeps it, as in a full build. The maximum is kept in
  // locals and updated by selects: on real images the comparison is
  // unpredictable, and a branch on it costs more than the select.
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const double* xi = window_vectors[i];
    double* row = dist[i];
    double best = row_max[i];
    std::int32_t partner = row_arg[i];
    for (std::int32_t j = std::max(i + 1, shared); j < n; ++j) {
      const double d = vector_distance(xi, window_vectors[j], norms[i], norms[j], channels);
      row[j] = d;
      const bool farther = d > best;
      partner = farther ? j : partner;
      best = farther ? d : best;
    }
    row_max[i] = best;
    row_arg[i] = partner;
  }
}

}  // namespace previous_engine
