// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <algorithm>
#include <cstdint>

#include "first_maximum.h"

// On entry best_dist/best_i/best_j is the window's most distant pair (best_dist
// -1 when the window has none), active is all 1, and row_max/row_arg are the
// window's row maxima with their lowest partners. Each pass clears
// active[best_i] and active[best_j] and finds the most distant pair of active
// vectors whose distance exceeds -1 (ties: lowest i, then lowest j). Once a
// pass finds nothing every further pass would repeat it unchanged, so the
// passes stop there: best_dist stays -1 and best_i/best_j keep naming the last
// pair found. With s <= 0 nothing happens.
//
// Rows come from rows.fill_row(i, cells), which writes cells[j], the distance
// of (i, j), for j = i+1 .. n-1: only the rows that a pass searches again are
// ever materialised.
//
// How a pass avoids work, without changing its outcome: exact[i] is row i's
// largest distance to an active partner while its partner work_arg[i] is
// active. When the row's first partner row_arg[i] is set aside,
// second_max/second_arg[i] (the first largest distance of the row without
// row_arg[i], -1 when none exceeds -1) is exact while second_arg[i] is
// active; when that is gone too, the row becomes stale and is searched again
// only when a pass needs it, and keeps the partner it found. Flags only go
// from 1 to 0, so a partner found either way stays the lowest active one at
// the maximum for as long as it is active.
//
// exact[i] holds a row's value while it is known (-1 otherwise, and for rows
// set aside), stale[i] a bound on the row of a row whose partner is gone and
// that has not been searched again (-1 otherwise): second_max[i] when the
// row still had its first partner, else the value it had. A pass updates only
// the rows that named one of the two vectors it sets aside (a row set aside,
// or stale, names none: its work_arg is below -1), takes the best exact row,
// and searches again only the stale rows whose bound could still beat it (or
// tie it from a lower row). fresh (n entries) marks the rows whose work_arg is
// still row_arg; cells (n entries) holds one materialised row. exact and
// stale have n entries.
// Bit k of the result is set when row base + k (k < count <= 64) names u or v
// as its partner.
inline std::uint64_t rows_naming(const std::int32_t* work_arg, std::int32_t base,
                                 std::int32_t count, std::int32_t u, std::int32_t v) {
  std::uint64_t bits = 0;
  std::int32_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i first = _mm_set1_epi32(u);
  const __m128i second = _mm_set1_epi32(v);
  for (; k + 4 <= count; k += 4) {
    const __m128i args = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work_arg + base + k));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(args, first), _mm_cmpeq_epi32(args, second));
    bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << k;
  }
#endif
  for (; k < count; ++k) {
    const std::int32_t arg = work_arg[base + k];
    bits |= static_cast<std::uint64_t>((arg == u) | (arg == v)) << k;
  }
  return bits;
}

// Bit k of greater / equal is set when values[base + k] (k < count <= 64) is
// greater than / equal to level.
inline void compare_rows(const double* values, std::int32_t base, std::int32_t count,
                         double level, std::uint64_t& greater, std::uint64_t& equal) {
  greater = 0;
  equal = 0;
  std::int32_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128d wide = _mm_set1_pd(level);
  for (; k + 2 <= count; k += 2) {
    const __m128d here = _mm_loadu_pd(values + base + k);
    greater |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpgt_pd(here, wide))) << k;
    equal |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpeq_pd(here, wide))) << k;
  }
#endif
  for (; k < count; ++k) {
    greater |= static_cast<std::uint64_t>(values[base + k] > level) << k;
    equal |= static_cast<std::uint64_t>(values[base + k] == level) << k;
  }
}

// Bit k is set when bound[base + k] could beat (top, top_i): greater, or
// equal from a lower row. No bound is NaN.
inline std::uint64_t rows_beating(const double* bound, std::int32_t base, std::int32_t count,
                                  double top, std::int32_t top_i) {
  std::uint64_t greater = 0;
  std::uint64_t equal = 0;
  compare_rows(bound, base, count, top, greater, equal);
  if (!(top > -1.0) || top_i <= base) return greater;
  const std::int32_t below = top_i - base;
  const std::uint64_t lower = below >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << below) - 1;
  return greater | (equal & lower);
}

// take ? yes : no without a branch (compilers turn a plain select on doubles
// into one, and which way it goes is unpredictable here).
inline double select_double(bool take, double yes, double no) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128d gate = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<std::int64_t>(take)));
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(gate, _mm_set_sd(yes)), _mm_andnot_pd(gate, _mm_set_sd(no))));
#else
  return take ? yes : no;
#endif
}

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

// work_arg of a row that names no vector a pass could set aside.
constexpr std::int32_t NAMES_NONE = -2;

template <class RowSource>
void select_robust_pair(const RowSource& rows, const double* row_max,
                        const std::int32_t* row_arg, const double* second_max,
                        const std::int32_t* second_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, std::int32_t* work_arg, unsigned char* fresh,
                        double* exact, double* stale, double* cells, double& best_dist,
                        std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  const std::int32_t row_count = n - 1;
  // Rows without a maximum name no partner (their row_arg is not defined).
  std::int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128d minus_one = _mm_set1_pd(-1.0);
  for (; i + 4 <= row_count; i += 4) {
    const __m128 low = _mm_castpd_ps(_mm_cmpgt_pd(_mm_loadu_pd(row_max + i), minus_one));
    const __m128 high = _mm_castpd_ps(_mm_cmpgt_pd(_mm_loadu_pd(row_max + i + 2), minus_one));
    const __m128i some = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i args = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_arg + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work_arg + i),
                     _mm_or_si128(_mm_and_si128(some, args), _mm_andnot_si128(some, _mm_set1_epi32(-1))));
  }
#endif
  for (; i < row_count; ++i) work_arg[i] = row_max[i] > -1.0 ? row_arg[i] : -1;
  std::copy(row_max, row_max + row_count, exact);
  exact[row_count] = -1.0;
  std::fill(stale, stale + n, -1.0);
  std::fill(fresh, fresh + row_count, static_cast<unsigned char>(1));
  // Until a row goes stale there is no stale row to search.
  bool any_stale = false;
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    const std::int32_t gone[2] = {best_i, best_j};
    for (std::int32_t v : gone) {
      active[v] = 0;
      work_arg[v] = NAMES_NONE;
      exact[v] = -1.0;
      stale[v] = -1.0;
    }
    // The rows that named one of them as partner, all active. Without
    // branches: whether a row takes its second maximum or goes stale is
    // unpredictable.
    for (std::int32_t base = 0; base < row_count; base += 64) {
      const std::int32_t count = std::min<std::int32_t>(64, row_count - base);
      for (std::uint64_t bits = rows_naming(work_arg, base, count, gone[0], gone[1]); bits != 0;
           bits &= bits - 1) {
        const std::int32_t r = base + lowest_bit(bits);
        const bool none = !(second_max[r] > -1.0);
        const double next = select_double(none, -1.0, second_max[r]);
        const std::int32_t next_arg = none ? -1 : second_arg[r];
        const bool first = fresh[r] != 0;
        const bool take = first & (none | (active[next_arg] != 0));
        const double was = exact[r];
        exact[r] = select_double(take, next, -1.0);
        stale[r] = select_double(take, -1.0, select_double(first, next, was));
        work_arg[r] = NAMES_NONE + ((next_arg - NAMES_NONE) & -static_cast<std::int32_t>(take));
        fresh[r] = 0;
        any_stale |= !take;
      }
    }
    // The largest exact row, and the first row that reaches it.
    std::int32_t top_i = -1;
    double top = first_largest(exact, row_count, top_i);
    // A search can only raise top (or lower top_i on a tie), so a row that
    // could not beat it before cannot afterwards: only the rows found here
    // are checked again, in ascending order.
    for (std::int32_t base = 0; any_stale && base < row_count; base += 64) {
      const std::int32_t count = std::min<std::int32_t>(64, row_count - base);
      for (std::uint64_t bits = rows_beating(stale, base, count, top, top_i); bits != 0;
           bits &= bits - 1) {
        const std::int32_t r = base + lowest_bit(bits);
        const double bound = stale[r];
        if (!(bound > top || (bound > -1.0 && bound == top && r < top_i))) continue;
        rows.fill_row(r, cells);
        FirstMaximum found(-1.0, -1);
        for (std::int32_t j = r + 1; j < n; ++j) found.offer_if(active[j] != 0, cells[j], j);
        const double value = found.value();
        work_arg[r] = found.index();
        exact[r] = value;
        stale[r] = -1.0;
        if (value > top || (value > -1.0 && value == top && r < top_i)) {
          top = value;
          top_i = r;
        }
      }
    }
    best_dist = top;
    if (top_i >= 0) {
      best_i = top_i;
      best_j = work_arg[top_i];
    }
  }
}
