// Pruning passes over candidate pairs written by the fold (ScanPlan::candidates).
//
// The passes only ever take pairs at or above the window's final distance:
// each pass's pair is the most distant one of the vectors left, and vectors
// only leave. So if every pair of the window at a level T or above is known,
// and each of the s + 1 pairs the passes take from those is at T or above,
// those are the pairs the passes over all distances take: a pair outside the
// candidates is below T, below the pair taken, and every pair at the taken
// distance is a candidate, so the tie rule (lowest row, then lowest partner)
// decides among the same pairs. That is checked, not assumed: where a pass
// finds no candidate left, the level was above the window's answer and the
// window takes the passes over the kept distances (pruning.h) instead.
//
// The candidates come from the fold itself (fold_partner_column's sink): when
// a window column enters as the last one (at a step to the right, or in turn
// at the start of an image row), every distance of its partners at the
// column's level or above is written with the pair's two vectors into the
// column's bucket. A pair (i, j) enters with the column of j and stays in
// the windows that still hold i's column; a bucket lives as long as its
// column does, mask windows, so each window's candidates are those of its
// mask buckets whose i is still inside, at the largest level of them. The
// vectors are numbered by strip column (strip column x, window row b:
// x * mask + b), so that a pair keeps its number while the window moves and
// orders as its window indices do.
//
// A column's level is a guess at the smallest answer of the windows it will
// be in, from the answers of the image row above in those windows: a factor
// times their smallest. The factor starts at CANDIDATE_LEVEL and follows
// each image row: down where the level was above more than 3 % of the
// answers, up where buckets or lists overflowed in more than 3 % of the
// windows or nearly nothing failed. A level that cannot be had (the first
// image row of a strip, an answer of 0 or less, or +Inf), or a bucket or list
// that overflows, makes its windows take the passes over the kept distances.
// Bucket entries are stored without a branch, the groups of four rows that
// hold none skipped with one. The list and the passes over it use SSE2 (the
// portable loops give the same outcome: a maximum and the lowest key at it
// do not depend on the order they are taken in).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#if defined(VECSPAN_CANDIDATE_STATS)
#include <cstdio>
#endif

#include "row_maxima.h"
#include "scan_plan.h"
#include "simd.h"
#include "window_rows.h"

namespace vecspan_engine {

// The level's factor at the start of a strip (start_row moves it).
constexpr double CANDIDATE_LEVEL = 0.95;

// Writes the distances of one folded column at `level` or above into a
// bucket: value and key (i << 16 | j, the vectors numbered by strip column,
// base = the window's first strip column * mask). `count` beyond `capacity`
// means the bucket overflowed.
struct CandidateSink {
  double* value;
  std::uint32_t* key;
  std::int32_t count;
  std::int32_t capacity;  // room for `capacity` + 3 entries
  std::uint32_t base;
  double level;

  // Branch-free: every offered entry is stored at the end, which moves on
  // only past the ones at the level (which they are is unpredictable).
  void offer(double d, std::uint32_t i, std::uint32_t j) {
    value[count] = d;
    key[count] = (base + i) << 16 | (base + j);
    count += d >= level ? 1 : 0;
  }
#if defined(VECSPAN_SSE2)
  void four(__m128d d_low, __m128d d_high, std::int32_t i, std::int32_t j) {
    if (count > capacity) return;  // overflowed, or no level
    const __m128d at_level = _mm_set1_pd(level);
    const int bits = _mm_movemask_pd(_mm_cmpge_pd(d_low, at_level)) |
                     _mm_movemask_pd(_mm_cmpge_pd(d_high, at_level)) << 2;
    // Most groups hold no candidate at the level.
    if (bits == 0) return;
    const std::uint32_t key0 = (base + static_cast<std::uint32_t>(i)) << 16 | (base + static_cast<std::uint32_t>(j));
    _mm_store_sd(value + count, d_low);
    key[count] = key0;
    count += bits & 1;
    _mm_storeh_pd(value + count, d_low);
    key[count] = key0 + (1u << 16);
    count += bits >> 1 & 1;
    _mm_store_sd(value + count, d_high);
    key[count] = key0 + (2u << 16);
    count += bits >> 2 & 1;
    _mm_storeh_pd(value + count, d_high);
    key[count] = key0 + (3u << 16);
    count += bits >> 3 & 1;
  }
#endif
  void one(double d, std::int32_t i, std::int32_t j) {
    if (count > capacity) return;
    offer(d, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
  }
};

// The buckets of the strip's last mask window columns (column x in slot
// x % mask) and one window's candidates, in a scratch region of their own or
// in that of the copied rows.
class CandidatePasses {
 public:
  // Doubles of a scratch region of its own: buckets of 2n + 4 pairs (and
  // room for 4 more; the mean at mask 15 is about 100 a column, and photos
  // overflowed buckets of n often enough to lose), and a list of half of
  // what they hold.
  static std::uint64_t scratch_doubles(std::int32_t mask) {
    const std::uint64_t m = static_cast<std::uint64_t>(mask);
    return 9 * m * ((2 * m * m + 7) / 4 * 4) / 4;
  }

  // In `own` doubles at `region` (scratch_doubles, where the scratch has
  // them); else in the copied rows' scratch at `copies` (`doubles` of it):
  // all of it, or with `sharing` (the plan copies rows) at most half of it,
  // at its end, so that the rows whose copies end before the buckets are
  // still copied (copied_row_limit). The benchmarks and tests run them so at
  // every mask.
  CandidatePasses(double* region, std::uint64_t own, double* copies, std::uint64_t doubles,
                  std::int32_t mask, std::int32_t windows, bool sharing)
      : mask_(mask), windows_(windows) {
    const std::int32_t count = mask * mask;
    double* block = region;
    copied_row_limit_ = count;
    if (own == 0) {
      const std::uint64_t room = sharing ? std::min(scratch_doubles(mask), doubles / 2) / 2 * 2 : doubles;
      block = copies + (doubles - room);
      copied_row_limit_ = 0;
      while (copied_row_limit_ < count &&
             WindowRows::copy_start(copied_row_limit_ + 1, count) <= doubles - room)
        ++copied_row_limit_;
      own = room;
    }
    doubles = own;
    // 12 bytes an entry; the window's list holds half of what its buckets
    // may. Buckets of a multiple of four entries, the last four of them room
    // for the sink's stores past a full bucket, so that every array starts
    // on 16 bytes.
    bucket_ = static_cast<std::int32_t>(doubles * 4 / (9 * static_cast<std::uint64_t>(mask))) / 4 * 4;
    capacity_ = bucket_ - 4;
    list_capacity_ = bucket_ * mask / 2 / 4 * 4;
    const std::size_t buckets = static_cast<std::size_t>(bucket_) * static_cast<std::size_t>(mask);
    value_ = block;
    list_value_ = value_ + buckets;
    key_ = reinterpret_cast<std::uint32_t*>(list_value_ + list_capacity_);
    list_key_ = key_ + buckets;
    for (std::int32_t k = 0; k < CANDIDATES_LAST_MASK; ++k) {
      count_[k] = 0;
      level_[k] = INFINITY_;
    }
  }

  // Rows below this one may be copied in the fallback's passes: their
  // copies end before the buckets.
  std::int32_t copied_row_limit() const { return copied_row_limit_; }

  // The answers of the image row above, window by window (every `step`
  // doubles), or null at the first image row of the strip.
  void start_row(const double* above, std::size_t step) {
    above_ = above;
    step_ = step;
    // The level's factor follows the last row: down where the level was above
    // too many answers, up where nearly every window was shown.
    const std::int64_t windows = row_windows_ > 0 ? row_windows_ : 1;
    if (row_below_ * 100 > windows * 3) factor_ = std::max(factor_ * 0.99, 0.5);
    else if ((row_below_ + row_full_) * 100 < windows * 1) factor_ = std::min(factor_ * 1.005, 1.0);
    else if (row_full_ * 100 > windows * 3) factor_ = std::min(factor_ * 1.01, 1.0);
    row_windows_ = row_below_ = row_full_ = 0;
  }

  // Folds strip column x (window column first_partner / mask of the window
  // at `at`) into the row maxima, writing its candidates.
  void fold(const double* const* partners, std::int32_t row_count, std::int32_t first_partner,
            std::int32_t at, std::int32_t x, const KeptRanks& kept) {
    const std::int32_t slot = x % mask_;
    CandidateSink sink{value_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(bucket_),
                       key_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(bucket_),
                       0,
                       capacity_,
                       static_cast<std::uint32_t>(at * mask_),
                       level_of(x)};
    level_[slot] = sink.level;
    if (sink.level == INFINITY_) sink.count = capacity_ + 1;  // no level: nothing is written
    sink = fold_writing(partners, row_count, first_partner, at, kept, sink);
    count_[slot] = sink.count;
#if defined(VECSPAN_CANDIDATE_STATS)
    stats.columns += 1;
    stats.written += sink.count > capacity_ ? capacity_ : sink.count;
    stats.overflows += sink.count > capacity_ && sink.level != INFINITY_;
    stats.no_level += sink.level == INFINITY_;
#endif
  }

  // The passes of the window at `at` from its candidates: true with the
  // pair and distance of the last one, false where the candidates cannot
  // show it (nothing set).
  bool take(std::int32_t at, std::int32_t s, double& best_dist, std::int32_t& best_i,
            std::int32_t& best_j) {
#if defined(VECSPAN_CANDIDATE_STATS)
    stats.windows += 1;
#endif
    double level = -1.0;
    ++row_windows_;
    for (std::int32_t k = 0; k < mask_; ++k) {
      if (count_[k] > capacity_) {
        ++row_full_;
        return false;
      }
      level = std::max(level, level_[k]);
    }
    if (!(level < INFINITY_)) return false;
    const std::uint32_t base = static_cast<std::uint32_t>(at * mask_);
    const std::uint32_t shift = base << 16 | base;
    std::int32_t m = 0;
    for (std::int32_t k = 0; k < mask_; ++k) {
      const double* value = value_ + static_cast<std::size_t>(k) * static_cast<std::size_t>(bucket_);
      const std::uint32_t* key = key_ + static_cast<std::size_t>(k) * static_cast<std::size_t>(bucket_);
      // Branch-free, as in the sink: which entries are still inside and at
      // the window's level is unpredictable.
      if (m + count_[k] + 4 > list_capacity_) {
        ++row_full_;
        return false;
      }
      for (std::int32_t e = 0; e < count_[k]; ++e) {
        list_value_[m] = value[e];
        list_key_[m] = key[e] - shift;
        m += value[e] >= level && (key[e] >> 16) >= base ? 1 : 0;
      }
    }
#if defined(VECSPAN_CANDIDATE_STATS)
    stats.listed += m;
#endif
    if (m == 0) {
      ++row_below_;
      return false;
    }
    // Whole groups of four: the rest of the last one holds no pair.
    for (std::int32_t e = m; e % 4 != 0; ++e) {
      list_value_[e] = -1.0;
      list_key_[e] = NO_KEY;
    }
    const std::int32_t groups = (m + 3) / 4;
    double top = largest(groups);
    for (std::int32_t pass = 0;; ++pass) {
      // Below the level (-1: none left) the candidates cannot show the pair.
      if (!(top >= level)) {
        ++row_below_;
        return false;
      }
      const std::uint32_t top_key = lowest_key_at(groups, top);
      if (pass == s) {
        best_dist = top;
        best_i = static_cast<std::int32_t>(top_key >> 16);
        best_j = static_cast<std::int32_t>(top_key & 0xffff);
#if defined(VECSPAN_CANDIDATE_STATS)
        stats.taken += 1;
#endif
        return true;
      }
      top = set_aside(groups, top_key >> 16, top_key & 0xffff);
    }
  }

#if defined(VECSPAN_CANDIDATE_STATS)
  struct Stats {
    std::int64_t windows = 0, taken = 0, listed = 0, columns = 0, written = 0, overflows = 0,
                 no_level = 0;
  } stats;
  ~CandidatePasses() {
    std::fprintf(stderr,
                 "candidates: windows %lld taken %.3f listed/window %.1f written/column %.1f "
                 "overflow %.3f no level %.3f capacity %d list %d\n",
                 static_cast<long long>(stats.windows),
                 static_cast<double>(stats.taken) / static_cast<double>(stats.windows),
                 static_cast<double>(stats.listed) / static_cast<double>(stats.windows),
                 static_cast<double>(stats.written) / static_cast<double>(stats.columns),
                 static_cast<double>(stats.overflows) / static_cast<double>(stats.columns),
                 static_cast<double>(stats.no_level) / static_cast<double>(stats.columns),
                 capacity_, list_capacity_);
  }
#endif

 private:
  static constexpr double INFINITY_ = std::numeric_limits<double>::infinity();
  // Above every key of a pair (keys are below 2^31: vectors below 2^15).
  static constexpr std::uint32_t NO_KEY = 0x7fffffff;

  // The largest value of the list (-1 when none is left).
  double largest(std::int32_t groups) const {
#if defined(VECSPAN_SSE2)
    __m128d top = _mm_set1_pd(-1.0);
    for (std::int32_t g = 0; g < groups; ++g) {
      top = _mm_max_pd(top, _mm_load_pd(list_value_ + 4 * g));
      top = _mm_max_pd(top, _mm_load_pd(list_value_ + 4 * g + 2));
    }
    return _mm_cvtsd_f64(_mm_max_sd(top, _mm_unpackhi_pd(top, top)));
#else
    double top = -1.0;
    for (std::int32_t e = 0; e < 4 * groups; ++e) top = list_value_[e] > top ? list_value_[e] : top;
    return top;
#endif
  }

  // The lowest key among the entries at `top` (the first pair of equal ones).
  std::uint32_t lowest_key_at(std::int32_t groups, double top) const {
#if defined(VECSPAN_SSE2)
    const __m128d level = _mm_set1_pd(top);
    __m128i least = _mm_set1_epi32(static_cast<std::int32_t>(NO_KEY));
    for (std::int32_t g = 0; g < groups; ++g) {
      const __m128i equal = simd::narrow(_mm_cmpeq_pd(_mm_load_pd(list_value_ + 4 * g), level),
                                         _mm_cmpeq_pd(_mm_load_pd(list_value_ + 4 * g + 2), level));
      const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(list_key_ + 4 * g));
      const __m128i lower = _mm_and_si128(equal, _mm_cmplt_epi32(key, least));
      least = simd::blend(lower, key, least);
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), least);
    return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
#else
    std::uint32_t least = NO_KEY;
    for (std::int32_t e = 0; e < 4 * groups; ++e)
      least = list_value_[e] == top && list_key_[e] < least ? list_key_[e] : least;
    return least;
#endif
  }

  // Vectors u and v leave: every entry with one of them goes to -1. Returns
  // the largest value left.
  double set_aside(std::int32_t groups, std::uint32_t u, std::uint32_t v) {
#if defined(VECSPAN_SSE2)
    const __m128i first = _mm_set1_epi32(static_cast<std::int32_t>(u));
    const __m128i second = _mm_set1_epi32(static_cast<std::int32_t>(v));
    const __m128i low_half = _mm_set1_epi32(0xffff);
    const __m128d none = _mm_set1_pd(-1.0);
    __m128d top = none;
    for (std::int32_t g = 0; g < groups; ++g) {
      const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(list_key_ + 4 * g));
      const __m128i i = _mm_srli_epi32(key, 16);
      const __m128i j = _mm_and_si128(key, low_half);
      const __m128i gone = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(i, first), _mm_cmpeq_epi32(i, second)),
                                        _mm_or_si128(_mm_cmpeq_epi32(j, first), _mm_cmpeq_epi32(j, second)));
      double* value = list_value_ + 4 * g;
      const __m128d low = simd::blend(_mm_castsi128_pd(_mm_unpacklo_epi32(gone, gone)), none, _mm_load_pd(value));
      const __m128d high = simd::blend(_mm_castsi128_pd(_mm_unpackhi_epi32(gone, gone)), none, _mm_load_pd(value + 2));
      _mm_store_pd(value, low);
      _mm_store_pd(value + 2, high);
      top = _mm_max_pd(top, _mm_max_pd(low, high));
    }
    return _mm_cvtsd_f64(_mm_max_sd(top, _mm_unpackhi_pd(top, top)));
#else
    double top = -1.0;
    for (std::int32_t e = 0; e < 4 * groups; ++e) {
      const std::uint32_t i = list_key_[e] >> 16;
      const std::uint32_t j = list_key_[e] & 0xffff;
      if (i == u || i == v || j == u || j == v) list_value_[e] = -1.0;
      top = list_value_[e] > top ? list_value_[e] : top;
    }
    return top;
#endif
  }

  // CANDIDATE_LEVEL times the smallest answer above in the windows that hold
  // strip column x; infinity when there is none or it is 0 or less.
  double level_of(std::int32_t x) const {
    if (above_ == nullptr) return INFINITY_;
    const std::int32_t first = std::max(0, x - mask_ + 1);
    const std::int32_t last = std::min(x, windows_ - 1);
    double least = INFINITY_;
    for (std::int32_t w = first; w <= last; ++w)
      least = std::min(least, above_[static_cast<std::size_t>(w) * step_]);
    return least > 0.0 ? least * factor_ : INFINITY_;
  }

  // The sink by value, so that its end stays in a register through the fold.
  [[gnu::noinline]] CandidateSink fold_writing(const double* const* partners, std::int32_t row_count,
                                               std::int32_t first_partner, std::int32_t at,
                                               const KeptRanks& kept, CandidateSink sink) const {
    switch (kept.count) {
      case 1: fold_partner_column<1>(partners, row_count, mask_, first_partner, at, kept, sink); break;
      case 2: fold_partner_column<2>(partners, row_count, mask_, first_partner, at, kept, sink); break;
      case 3: fold_partner_column<3>(partners, row_count, mask_, first_partner, at, kept, sink); break;
      default: fold_partner_column<MOST_KEPT>(partners, row_count, mask_, first_partner, at, kept, sink);
    }
    return sink;
  }

  std::int32_t mask_;
  std::int32_t windows_;
  double factor_ = CANDIDATE_LEVEL;
  std::int32_t copied_row_limit_ = 0;
  std::int64_t row_windows_ = 0, row_below_ = 0, row_full_ = 0;
  std::int32_t bucket_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t list_capacity_ = 0;
  double* value_ = nullptr;
  double* list_value_ = nullptr;
  std::uint32_t* key_ = nullptr;
  std::uint32_t* list_key_ = nullptr;
  const double* above_ = nullptr;
  std::size_t step_ = 0;
  std::int32_t count_[CANDIDATES_LAST_MASK];
  double level_[CANDIDATES_LAST_MASK];
};

}  // namespace vecspan_engine
