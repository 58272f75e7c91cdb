#include "strip_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(VECSPAN_AUDIT_BOUNDS)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "acos_bound.h"
#include "image_scan.h"
#include "simd.h"
#include "vector_distance.h"

namespace vecspan_engine {

namespace {

// One distance per pixel pair: p = x[m], q = y[m], in window order, each
// exactly vector_distance(p, q, norm_x[m], norm_y[m]). With SSE2 two pairs go
// through the sums, the square root, the divisions, the products and the
// subtractions at once: each of those is one correctly rounded IEEE operation
// per lane, in the same order as in vector_distance, so the bits are the same.
// The arc cosine stays the C library's, called on the same ratio and only
// where vector_distance calls it.
//
// The pairs go in batches through three loops: the vector arithmetic, then
// the arc cosines alone, then the combination. A call clobbers every vector
// register, and results stored lane by lane and reloaded at once stall the
// load; apart, each loop runs without either.
//
// One formula serves every pair: a pair without an angle (identical vectors,
// or a dot product of zero) takes the angle 0, so that the angular term is
// 1 - 0 * ANGLE_SCALE = 1, the value vector_distance gives it, and identical
// vectors (whose Euclidean term is 1 - 0 / MAX_VECTOR_DISTANCE = 1) get
// 1 - 1 * 1 = +0, the sum of squares vector_distance returns for them.
//
// With BOUNDS (2+ channels), every pair takes angle_bound (acos_bound.h)
// instead of the C library's acos: each entry is then never below the exact
// distance and NaN exactly where that is. A lane without an angle passes
// cosine 1, whose bound is +0, so its entry is exact. The pairs that the
// vector loop leaves, and all of them without SSE2, take
// vector_distance_bound: the same operations one pair at a time, so the same
// bits.
#if defined(VECSPAN_AUDIT_BOUNDS)
// The audit build (tests only): every bound fill_distances stores, against
// vector_distance of the same pair. A bound is NaN exactly where the distance
// is, the same bits where the pair has no angle (identical vectors, or a dot
// product of zero), and never below the distance elsewhere. A violation stops
// the program with the pair, since a bound below the distance can make a
// window miss its pair only sometimes.
void audit_bounds(const double* x, const double* y, const double* norm_x, const double* norm_y,
                  std::int32_t count, std::int32_t channels, const double* bound) {
  const std::size_t step = static_cast<std::size_t>(channels);
  for (std::int32_t m = 0; m < count; ++m) {
    const double* p = x + static_cast<std::size_t>(m) * step;
    const double* q = y + static_cast<std::size_t>(m) * step;
    const double exact = vector_distance(p, q, norm_x[m], norm_y[m], channels);
    double sq = 0.0;
    double dot = 0.0;
    for (std::size_t k = 0; k < step; ++k) {
      sq += (p[k] - q[k]) * (p[k] - q[k]);
      dot += p[k] * q[k];
    }
    const bool angled = sq != 0.0 && dot != 0.0;
    const char* broken = nullptr;
    if (std::isnan(exact) != std::isnan(bound[m]))
      broken = "a bound is NaN where the distance is not, or the other way";
    else if (!angled && std::memcmp(&exact, &bound[m], sizeof exact) != 0)
      broken = "a bound without an angle differs from the distance";
    else if (angled && !std::isnan(exact) && !(bound[m] >= exact))
      broken = "a bound below the distance";
    if (broken == nullptr) continue;
    std::fprintf(stderr, "bound audit: %s: bound %a, distance %a, norms %a %a, vectors", broken,
                 bound[m], exact, norm_x[m], norm_y[m]);
    for (std::size_t k = 0; k < step; ++k) std::fprintf(stderr, " %a", p[k]);
    std::fprintf(stderr, " /");
    for (std::size_t k = 0; k < step; ++k) std::fprintf(stderr, " %a", q[k]);
    std::fprintf(stderr, "\n");
    std::abort();
  }
}
#endif

template <bool SINGLE_CHANNEL, bool BOUNDS = false>
void fill_distances(const double* x, const double* y, const double* norm_x,
                    const double* norm_y, std::int32_t count, std::int32_t channels,
                    [[maybe_unused]] const EdgeAngles& edge_angles, double* out) {
  const std::size_t step = static_cast<std::size_t>(channels);
  std::int32_t m = 0;
#if defined(VECSPAN_SSE2)
  constexpr std::int32_t BATCH = 64;
  alignas(16) double cosine[BATCH];
  alignas(16) double angle[BATCH];
  unsigned char angled[BATCH];
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d max_distance = _mm_set1_pd(MAX_VECTOR_DISTANCE);
  const __m128d angle_scale = _mm_set1_pd(ANGLE_SCALE);
  while (count - m >= 2) {
    const std::int32_t batch = std::min(BATCH, (count - m) & ~1);
    // The Euclidean terms wait in out until the angles are known.
    for (std::int32_t k2 = 0; k2 < batch; k2 += 2) {
      const std::int32_t at = m + k2;
      const double* x0 = x + static_cast<std::size_t>(at) * step;
      const double* y0 = y + static_cast<std::size_t>(at) * step;
      __m128d sq = zero;
      __m128d dot = zero;
      for (std::size_t k = 0; k < step; ++k) {
        const __m128d xv = _mm_set_pd(x0[step + k], x0[k]);
        const __m128d yv = _mm_set_pd(y0[step + k], y0[k]);
        const __m128d diff = _mm_sub_pd(xv, yv);
        sq = _mm_add_pd(sq, _mm_mul_pd(diff, diff));
        dot = _mm_add_pd(dot, _mm_mul_pd(xv, yv));
      }
      _mm_storeu_pd(out + at, _mm_sub_pd(one, _mm_div_pd(_mm_sqrt_pd(sq), max_distance)));
      const __m128d ratio = _mm_div_pd(dot, _mm_mul_pd(_mm_loadu_pd(norm_x + at), _mm_loadu_pd(norm_y + at)));
      // Lanes whose dot product is non-zero take the angle (a NaN is
      // non-zero), unless the vectors are identical.
      const __m128d with_angle = _mm_andnot_pd(_mm_cmpeq_pd(sq, zero), _mm_cmpneq_pd(dot, zero));
      if (BOUNDS) {
        _mm_store_pd(cosine + k2, simd::blend(with_angle, ratio, one));
        continue;
      }
      _mm_store_pd(cosine + k2, ratio);
      const int lanes = _mm_movemask_pd(with_angle);
      angled[k2] = static_cast<unsigned char>(lanes & 1);
      angled[k2 + 1] = static_cast<unsigned char>(lanes >> 1);
    }
    if (BOUNDS)
      fill_angle_bounds(cosine, out + m, batch, angle);
    else
      for (std::int32_t k2 = 0; k2 < batch; ++k2)
        angle[k2] = angled[k2] == 0 ? 0.0
                    : SINGLE_CHANNEL ? edge_angles.arc_cosine(cosine[k2])
                                     : std::acos(cosine[k2]);
    for (std::int32_t k2 = 0; k2 < batch; k2 += 2) {
      const __m128d angular = _mm_sub_pd(one, _mm_mul_pd(_mm_load_pd(angle + k2), angle_scale));
      _mm_storeu_pd(out + m + k2, _mm_sub_pd(one, _mm_mul_pd(angular, _mm_loadu_pd(out + m + k2))));
    }
    m += batch;
  }
#endif
  // What the vector loop leaves, and without SSE2 every pair: bounds where
  // asked for (the same bits as a batch gives the pair), else exact.
  const auto distance = BOUNDS ? vector_distance_bound : vector_distance;
  for (; m < count; ++m) {
    const std::size_t at = static_cast<std::size_t>(m);
    out[m] = distance(x + at * step, y + at * step, norm_x[m], norm_y[m], channels);
  }
#if defined(VECSPAN_AUDIT_BOUNDS)
  if (BOUNDS) audit_bounds(x, y, norm_x, norm_y, count, channels, out);
#endif
}

// norms[m] = vector_norm(vector m of the row), two at a time with SSE2: the
// same products, sums in channel order and square root per lane.
void fill_norms(const double* vectors, std::int32_t count, std::int32_t channels, double* norms) {
  const std::size_t step = static_cast<std::size_t>(channels);
  std::int32_t m = 0;
#if defined(VECSPAN_SSE2)
  for (; m + 2 <= count; m += 2) {
    const double* v = vectors + static_cast<std::size_t>(m) * step;
    __m128d sum = _mm_setzero_pd();
    for (std::size_t k = 0; k < step; ++k) {
      const __m128d value = _mm_set_pd(v[step + k], v[k]);
      sum = _mm_add_pd(sum, _mm_mul_pd(value, value));
    }
    _mm_storeu_pd(norms + m, _mm_sqrt_pd(sum));
  }
#endif
  for (; m < count; ++m)
    norms[m] = vector_norm(vectors + static_cast<std::size_t>(m) * step, channels);
}

}  // namespace

void enter_image_row(const Strip& strip, std::int32_t row) {
  const std::int32_t mask = strip.mask;
  const std::size_t channels = static_cast<std::size_t>(strip.channels);
  const std::size_t plane = static_cast<std::size_t>(strip.rows) * static_cast<std::size_t>(strip.cols);
  const std::size_t slot = static_cast<std::size_t>(row % mask);
  double* vectors = strip.vectors + slot * strip.stride * channels;
  double* norms = strip.norms + slot * strip.stride;
  for (std::int32_t x = 0; x < strip.width; ++x) {
    const std::size_t at = static_cast<std::size_t>(row) +
                           static_cast<std::size_t>(strip.first_x + x) * static_cast<std::size_t>(strip.rows);
    double* v = vectors + static_cast<std::size_t>(x) * channels;
    for (std::size_t k = 0; k < channels; ++k) v[k] = strip.image[at + k * plane];
  }
  fill_norms(vectors, strip.width, strip.channels, norms);
}

void fill_image_row(const Strip& strip, std::int32_t row, bool bounds, std::int32_t top) {
  const std::int32_t mask = strip.mask;
  const std::size_t channels = static_cast<std::size_t>(strip.channels);
  each_offset(mask, [&](const Offset& offset) {
    const std::int32_t dr = offset.dr;
    const std::int32_t p_row = dr >= 0 ? row - dr : row;
    const std::int32_t q_row = p_row + dr;
    // No window left reads a pair above `top`.
    if (p_row < top || q_row < top) return;
    const std::size_t p_slot = static_cast<std::size_t>(p_row % mask);
    const std::size_t q_slot = static_cast<std::size_t>(q_row % mask);
    const std::size_t shift = static_cast<std::size_t>(offset.dc);
    const auto fill = strip.channels == 1 ? fill_distances<true>
                      : bounds            ? fill_distances<false, true>
                                          : fill_distances<false>;
    const std::size_t kept_row =
        (offset.first_ring_row + static_cast<std::size_t>(p_row % offset.ring)) * strip.stride;
    const std::int32_t count = strip.width - offset.dc;
    fill(strip.vectors + p_slot * strip.stride * channels,
         strip.vectors + (q_slot * strip.stride + shift) * channels,
         strip.norms + p_slot * strip.stride, strip.norms + q_slot * strip.stride + shift, count,
         strip.channels, strip.edge_angles, strip.distances + kept_row);
    if (strip.exact != nullptr)
      std::fill(strip.exact + kept_row, strip.exact + kept_row + count,
                static_cast<unsigned char>(bounds ? 0 : 1));
  });
}

void point_pair_rows(const Strip& strip, std::int32_t r, const double** pair_rows) {
  const std::int32_t mask = strip.mask;
  const std::int32_t top = r - (mask - 1) / 2;
  each_offset(mask, [&](const Offset& offset) {
    const double** entry = pair_rows + static_cast<std::size_t>(offset.index) * static_cast<std::size_t>(mask);
    for (std::int32_t b = 0; b < mask; ++b) {
      const bool inside = b + offset.dr >= 0 && b + offset.dr < mask;
      entry[b] = inside ? strip.distances + (offset.first_ring_row +
                                             static_cast<std::size_t>((top + b) % offset.ring)) *
                                                strip.stride
                        : nullptr;
    }
  });
}

void point_partner_column(const double* const* pair_rows, std::int32_t mask,
                          std::int32_t column, const double* minus_one,
                          const double** partners) {
  const std::size_t side = static_cast<std::size_t>(mask);
  for (std::int32_t a = 0; a <= column; ++a) {
    for (std::int32_t b = 0; b < mask; ++b) {
      const std::size_t i = static_cast<std::size_t>(a * mask + b);
      for (std::int32_t b2 = 0; b2 < mask; ++b2) {
        const double** slot = partners + i * side + static_cast<std::size_t>(b2);
        if (a == column && b2 <= b) {
          *slot = minus_one;
          continue;
        }
        const std::size_t offset = static_cast<std::size_t>(offset_index(column - a, b2 - b, mask));
        *slot = pair_rows[offset * side + static_cast<std::size_t>(b)] + a;
      }
    }
  }
}

}  // namespace vecspan_engine
