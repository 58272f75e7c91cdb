// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <cstdint>

#include "first_maximum.h"
#include "row_maxima.h"
#include "simd.h"

namespace vecspan_engine {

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
// Before a search, a row whose partners of ranks 0 and 1 are both set aside
// steps to its kept partners of ranks 2 .. kept.count-1 (row_maxima.h): the
// first active one is the row's first largest active partner, since every
// partner beyond the kept ranks is at most as far and, at an equal distance,
// comes later; a rank at -1 means that no partner left exceeds -1. Only when
// every kept rank is set aside is the row searched. A row whose partner at
// rank 0 is active never gets there (forget_partners moves it to rank 1 when
// that partner goes), nor does one at rank 1, so its ranks 0 and 1 are gone
// whenever it does; and once at rank 2 or beyond, stepping again from rank 2
// passes over the ranks it has left, whose partners stay set aside.
//
// Every row's row_arg and second_arg is read, also where row_max or
// second_max is -1 (any value will do there).

// work_arg of a row set aside: it names no vector.
constexpr std::int32_t NAMES_NONE = -2;

// bound/work_arg of rows 0 .. count-1 from from_bound/from_arg (the same
// arrays, or row_max/row_arg before the first pass) once u and v are set
// aside: their own rows get -1 and NAMES_NONE; a row naming one of them takes
// second_max/second_arg[i] if it still named row_arg[i], else keeps its bound
// and names -1; any other row stays as it was. Every row is visited, four at
// a time with SSE2, without a branch: which rows name u or v, and which of
// them still name their first partner, is unpredictable. Only whole registers
// are stored, so that first_largest, which loads them next, gets them
// forwarded from the stores instead of waiting for them to reach the cache.
inline void forget_partners(std::int32_t u, std::int32_t v, const std::int32_t* row_arg,
                            const double* second_max, const std::int32_t* second_arg,
                            std::int32_t count, const double* from_bound,
                            const std::int32_t* from_arg, double* bound,
                            std::int32_t* work_arg) {
  std::int32_t k = 0;
#if defined(VECSPAN_SSE2)
  const __m128i first_gone = _mm_set1_epi32(u);
  const __m128i second_gone = _mm_set1_epi32(v);
  const __m128i none = _mm_set1_epi32(NAMES_NONE);
  const __m128d minus_one = _mm_set1_pd(-1.0);
  __m128i rows = _mm_setr_epi32(0, 1, 2, 3);
  for (; k + 4 <= count; k += 4, rows = _mm_add_epi32(rows, _mm_set1_epi32(4))) {
    const __m128i gone = _mm_or_si128(_mm_cmpeq_epi32(rows, first_gone), _mm_cmpeq_epi32(rows, second_gone));
    const __m128i named = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_arg + k));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(named, first_gone), _mm_cmpeq_epi32(named, second_gone));
    const __m128i first = _mm_and_si128(
        hit, _mm_cmpeq_epi32(named, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_arg + k))));
    // A hit that is not a first partner is all ones: -1.
    const __m128i next = _mm_or_si128(
        _mm_andnot_si128(first, hit),
        _mm_and_si128(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(second_arg + k))));
    const __m128i kept = _mm_or_si128(next, _mm_andnot_si128(hit, named));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work_arg + k),
                     _mm_or_si128(_mm_and_si128(gone, none), _mm_andnot_si128(gone, kept)));
    const __m128d take_low = _mm_castsi128_pd(_mm_unpacklo_epi32(first, first));
    const __m128d take_high = _mm_castsi128_pd(_mm_unpackhi_epi32(first, first));
    const __m128d gone_low = _mm_castsi128_pd(_mm_unpacklo_epi32(gone, gone));
    const __m128d gone_high = _mm_castsi128_pd(_mm_unpackhi_epi32(gone, gone));
    _mm_storeu_pd(bound + k,
                  simd::blend(gone_low, minus_one,
                              simd::blend(take_low, _mm_loadu_pd(second_max + k), _mm_loadu_pd(from_bound + k))));
    _mm_storeu_pd(bound + k + 2,
                  simd::blend(gone_high, minus_one,
                              simd::blend(take_high, _mm_loadu_pd(second_max + k + 2),
                                          _mm_loadu_pd(from_bound + k + 2))));
  }
#endif
  for (; k < count; ++k) {
    const std::int32_t named = from_arg[k];
    const bool hit = named == u || named == v;
    const bool first = hit && named == row_arg[k];
    const bool gone = k == u || k == v;
    bound[k] = gone ? -1.0 : first ? second_max[k] : from_bound[k];
    work_arg[k] = gone ? NAMES_NONE : first ? second_arg[k] : hit ? -1 : named;
  }
}

// bound[i] = value and work_arg[i] = partner for a row searched again, with
// SSE2 by storing the whole registers that forget_partners and first_largest
// read (bound and work_arg have n entries, i < n - 1).
inline void store_row(double* bound, std::int32_t* work_arg, [[maybe_unused]] std::int32_t n,
                      std::int32_t i, double value, std::int32_t partner) {
#if defined(VECSPAN_SSE2)
  double* pair = bound + (i & ~1);
  const __m128i lane = _mm_cmpeq_epi32(_mm_set_epi32(1, 1, 0, 0), _mm_set1_epi32(i & 1));
  _mm_storeu_pd(pair, _mm_castsi128_pd(simd::blend(lane, _mm_castpd_si128(_mm_set1_pd(value)),
                                                   _mm_castpd_si128(_mm_loadu_pd(pair)))));
  const std::int32_t quad = i & ~3;
  if (quad + 4 <= n) {
    __m128i* args = reinterpret_cast<__m128i*>(work_arg + quad);
    const __m128i slot = _mm_cmpeq_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(i & 3));
    _mm_storeu_si128(args, simd::blend(slot, _mm_set1_epi32(partner), _mm_loadu_si128(args)));
    return;
  }
#else
  bound[i] = value;
#endif
  work_arg[i] = partner;
}

// The first largest active partner of row i among its kept ranks 2 .. on
// (value and partner; -1 and -1 when none is left above -1): false when they
// are all set aside.
inline bool step_to_kept(const KeptRanks& kept, std::int32_t i, const unsigned char* active,
                         double& value, std::int32_t& partner) {
  for (std::int32_t k = 2; k < kept.count; ++k) {
    const double v = kept.value[k][i];
    if (!(v > -1.0)) {
      value = -1.0;
      partner = -1;
      return true;
    }
    const std::int32_t j = kept.partner[k][i];
    if (active[j] != 0) {
      value = v;
      partner = j;
      return true;
    }
  }
  return false;
}

// The pair of a pass as the distances name it: what select_robust_pair
// keeps when its distances are exact.
struct ExactPairs {
  void resolve_pass(const double*, const std::int32_t*, std::int32_t, const unsigned char*,
                    double&, std::int32_t&, std::int32_t&) const {}
};

// Returns the number of times a pass found its first row's partner set aside
// (and stepped or searched): the same whatever the kept ranks, so that the
// scan can tell from it whether further ranks would pay.
//
// With distances that are only bounds of the exact ones (never below them),
// pairs.resolve_pass(bound, work_arg, n - 1, active, best_dist, best_i,
// best_j) turns the pair each pass finds into the first largest pair of
// exact distances among the active vectors, and best_dist into its exact
// distance. The passes above then run over the bounds as over any
// distances: which row names which partner decides only what a pass looks
// at, never which vectors it sets aside (forget_partners holds for any
// pair set aside).
template <class RowSource, class Pairs = ExactPairs>
std::int32_t select_robust_pair(const RowSource& rows, const KeptRanks& kept, const double* row_max,
                        const std::int32_t* row_arg, const double* second_max,
                        const std::int32_t* second_arg, std::int32_t n, std::int32_t s,
                        unsigned char* active, double* bound, std::int32_t* work_arg,
                        double& best_dist, std::int32_t& best_i, std::int32_t& best_j,
                        const Pairs& pairs = Pairs{}) {
  std::int32_t misses = 0;
  if (s <= 0 || n < 2) return misses;
  const std::int32_t row_count = n - 1;
  for (std::int32_t pass = 0; pass < s; ++pass) {
    // No pair now means no pair in any later pass: flags only go to 0.
    if (!(best_dist > -1.0)) return misses;
    const std::int32_t gone[2] = {best_i, best_j};
    // Before the first pass every row holds its maximum and first partner:
    // the first sweep reads them where the fold left them.
    forget_partners(gone[0], gone[1], row_arg, second_max, second_arg, row_count,
                    pass == 0 ? row_max : bound, pass == 0 ? row_arg : work_arg, bound, work_arg);
    active[gone[0]] = 0;
    active[gone[1]] = 0;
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
        pairs.resolve_pass(bound, work_arg, row_count, active, best_dist, best_i, best_j);
        // Exact distances may leave no pair where the bounds named one: then,
        // as when a pass finds nothing, the indices keep the last pair found.
        if (best_i < 0) {
          best_i = gone[0];
          best_j = gone[1];
        }
        break;
      }
      ++misses;
      double value = -1.0;
      std::int32_t found = -1;
      if (!step_to_kept(kept, top_i, active, value, found))
        rows.search_row(top_i, active, value, found);
      store_row(bound, work_arg, n, top_i, value, found);
    }
  }
  return misses;
}

}  // namespace vecspan_engine
