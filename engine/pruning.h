// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <algorithm>
#include <cstdint>

#include "first_maximum.h"

// On entry best_dist/best_i/best_j is the window's most distant pair (best_dist
// -1 when the window has none), active is all 1 (and active[-1] is 0), and
// row_max/row_arg are the window's row maxima with their lowest partners. Each
// pass clears active[best_i] and active[best_j] and finds the most distant
// pair of active vectors whose distance exceeds -1 (ties: lowest i, then
// lowest j). Once a pass finds nothing every further pass would repeat it
// unchanged, so the passes stop there: best_dist stays -1 and best_i/best_j
// keep naming the last pair found. With s <= 0 nothing happens.
//
// How a pass avoids work, without changing its outcome. A row's value, its
// largest distance to an active partner, can only fall from pass to pass,
// since flags only go from 1 to 0. bound[i] (n entries) is never below it: -1
// for a row set aside, else the value row i had when work_arg[i] was found as
// its lowest partner at the maximum. While work_arg[i] is active that is still
// the row's value, and still its lowest partner at it (a lower partner at the
// same distance would have been active then too). A pass first updates the
// rows that name one of the two vectors it sets aside: a row that still names
// row_arg[i] takes second_max/second_arg[i] (the first largest distance of the
// row without row_arg[i], -1 when none exceeds -1), true again while
// second_arg[i] is active; any other keeps its bound and names -1 (active[-1]
// is 0). Then the pass takes the first row with the largest bound: if its
// partner is active, no other row can have a larger value, nor an equal one
// from a lower row, and that is the pair; otherwise the row is searched again
// with rows.search_row(i, active, value, partner), the first largest distance
// of row i to an active partner j > i (-1 and -1 when none), and the pass
// looks again. No row is searched before it is the first with the largest
// bound, and no bound is NaN.
//
// Every row's row_arg and second_arg is read, also where row_max or
// second_max is -1 (any value will do there).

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

// work_arg of a row set aside: it names no vector.
constexpr std::int32_t NAMES_NONE = -2;

template <class RowSource>
void select_robust_pair(const RowSource& rows, const double* row_max,
                        const std::int32_t* row_arg, const double* second_max,
                        const std::int32_t* second_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, double* bound, std::int32_t* work_arg,
                        double& best_dist, std::int32_t& best_i, std::int32_t& best_j) {
  if (s <= 0 || n < 2) return;
  const std::int32_t row_count = n - 1;
  std::copy(row_max, row_max + row_count, bound);
  bound[row_count] = -1.0;
  std::copy(row_arg, row_arg + row_count, work_arg);
  work_arg[row_count] = NAMES_NONE;
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return;
    const std::int32_t gone[2] = {best_i, best_j};
    for (std::int32_t v : gone) {
      active[v] = 0;
      bound[v] = -1.0;
      work_arg[v] = NAMES_NONE;
    }
    // Without branches: whether a row still names its first partner is
    // unpredictable.
    for (std::int32_t base = 0; base < row_count; base += 64) {
      const std::int32_t count = std::min<std::int32_t>(64, row_count - base);
      for (std::uint64_t bits = rows_naming(work_arg, base, count, gone[0], gone[1]); bits != 0;
           bits &= bits - 1) {
        const std::int32_t r = base + lowest_bit(bits);
        const bool first = work_arg[r] == row_arg[r];
        bound[r] = select_double(first, second_max[r], bound[r]);
        work_arg[r] = -1 + ((second_arg[r] + 1) & -static_cast<std::int32_t>(first));
      }
    }
    for (;;) {
      std::int32_t top_i = -1;
      const double top = first_largest(bound, row_count, top_i);
      if (top_i < 0) {
        best_dist = top;
        break;
      }
      const std::int32_t partner = work_arg[top_i];
      if (active[partner] != 0) {
        best_dist = top;
        best_i = top_i;
        best_j = partner;
        break;
      }
      rows.search_row(top_i, active, bound[top_i], work_arg[top_i]);
    }
  }
}
