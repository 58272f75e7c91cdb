#include "image_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#if defined(VECSPAN_AUDIT_BOUNDS)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "acos_bound.h"
#include "engine.h"
#include "pruning.h"
#include "row_maxima.h"
#include "simd.h"
#include "vector_distance.h"

namespace vecspan_engine {

double offset_direction(std::int32_t dc, std::int32_t dr) {
  return std::atan(static_cast<double>(dr) / static_cast<double>(dc));
}

double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask) {
  return offset_direction(j / mask - i / mask, j % mask - i % mask);
}

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();
// What the kept distances of one strip may take: about what the second-level
// cache holds (measured at 128 KB to 2 MB; 384 KB was as fast as any for
// masks 3 to 7 and fastest for mask 9).
constexpr std::uint64_t DISTANCE_CACHE_BYTES = std::uint64_t{384} << 10;
constexpr std::int32_t WIDEST_STRIP = 512;
constexpr std::int32_t NARROWEST_STRIP = 8;
// Kept ranks beyond the second (row_maxima.h) cost every window mask * n
// more steps of the fold and save a search wherever a pass finds its first
// row's first two partners set aside. Measured with s 2 and 3 on random
// images and photos at masks 5 to 9: they pay once such misses come to about
// 0.3 * mask a window or more (photos, 2 to 10; random three-channel images
// about 1, where the deeper fold made them 5 to 18 % slower); at mask 3 a
// search is so short that they never do, and at large masks, where searched
// rows are copied first, they did not (0.88x at masks 33 and 41). The scan
// counts the misses of each image row and keeps the further ranks in the
// next one when they come to that.
constexpr std::int32_t DEEP_RANKS_MASK = 5;
constexpr std::int32_t DEEP_RANKS_LAST_MASK = 15;
constexpr std::int64_t DEEP_RANKS_MISSES = 3;  // times mask, per DEEP_RANKS_WINDOWS windows
constexpr std::int64_t DEEP_RANKS_WINDOWS = 10;
// From this mask on a row searched again is copied at its first search in a
// window (WindowRows): measured 0.9x at masks 3 and 5 with s 3, 1.1x at 7
// and 9, 5x at 35 with s 100.
constexpr std::int32_t COPIED_ROWS_MASK = 7;

void check_arguments(std::int32_t rows, std::int32_t cols, std::int32_t channels,
                     std::int32_t mask) {
  if (rows < 0 || cols < 0 || channels < 0)
    throw scan_argument_error("scan_image: negative image dimension");
  const std::int64_t plane = std::int64_t{rows} * cols;
  if (plane > INT32_LIMIT || (channels > 0 && plane > INT32_LIMIT / channels))
    throw scan_argument_error("scan_image: image has more than 2147483647 elements");
  if (mask < 1 || mask % 2 == 0 || mask > MAX_MASK)
    throw scan_argument_error("scan_image: mask must be odd and in [1, 46339]");
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > SATURATED / a) return SATURATED;
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > SATURATED - a ? SATURATED : a + b;
}

// Every scratch array of one call, in elements, from the arguments alone. Each
// array starts on a multiple of ALIGNMENT bytes of the one block.
constexpr std::uint64_t ALIGNMENT = 16;

struct Layout {
  std::int32_t strip = 0;      // output columns per strip
  std::int32_t stride = 0;     // pixels of one kept row: strip + mask - 1
  std::uint64_t distances = 0; // ring_rows * stride doubles
  std::uint64_t vectors = 0;   // mask rows of stride pixels of `channels` doubles
  std::uint64_t norms = 0;     // mask rows of stride doubles
  std::uint64_t pair_rows = 0; // offsets * mask row pointers
  std::uint64_t partners = 0;  // n * mask row pointers
  std::uint64_t n = 0;         // mask * mask
  std::uint64_t angles = 0;    // the offsets' directions, by offset_index
  std::uint64_t copies = 0;    // n * (n-1) / 2 distances of rows searched again
  std::uint64_t copied = 0;    // n flags, with copies
  std::uint64_t bytes = 0;     // the block, SATURATED when it cannot exist
};

std::uint64_t aligned(std::uint64_t count, std::uint64_t size) {
  const std::uint64_t bytes = saturating_multiply(count, size);
  return bytes > SATURATED - ALIGNMENT ? SATURATED : (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
}

Layout scratch_layout(std::int32_t cols, std::int32_t channels, std::int32_t mask) {
  Layout layout;
  const std::uint64_t m = static_cast<std::uint64_t>(mask);
  layout.strip = strip_columns(cols - mask + 1, mask);
  layout.stride = layout.strip + mask - 1;
  const std::uint64_t stride = static_cast<std::uint64_t>(layout.stride);
  layout.n = m * m;
  layout.distances = saturating_multiply(ring_rows(mask), stride);
  layout.vectors = saturating_multiply(m * stride, static_cast<std::uint64_t>(channels));
  layout.norms = m * stride;
  layout.pair_rows = saturating_multiply(2 * m * (m - 1), m);
  layout.partners = saturating_multiply(layout.n, m);
  layout.angles = 2 * m * (m - 1);
  layout.copies =
      mask <= LARGEST_COPIED_MASK ? saturating_multiply(layout.n, layout.n - 1) / 2 : 0;
  layout.copied = layout.copies == 0 ? 0 : layout.n;
  const std::uint64_t parts[] = {
      aligned(layout.distances, sizeof(double)),
      aligned(layout.vectors, sizeof(double)),
      aligned(layout.norms, sizeof(double)),
      aligned(stride, sizeof(double)),  // the row of -1
      aligned(layout.pair_rows, sizeof(const double*)),
      aligned(layout.partners, sizeof(const double*)),
      (MOST_KEPT + 1) * aligned(layout.n, sizeof(double)),        // kept ranks, bound
      (MOST_KEPT + 1) * aligned(layout.n, sizeof(std::int32_t)),  // their partners, work_arg
      aligned(layout.n + 1, sizeof(unsigned char)), // active, readable at -1
      aligned(layout.n, sizeof(std::int64_t)),      // place
      aligned(layout.angles, sizeof(double)),       // angles
      aligned(layout.copies, sizeof(double)),       // copies
      aligned(layout.copied, sizeof(unsigned char)),  // copied
  };
  for (std::uint64_t part : parts) layout.bytes = saturating_add(layout.bytes, part);
  return layout;
}

// Hands out the arrays of the block in the order of scratch_layout.
class Carver {
 public:
  explicit Carver(unsigned char* block) : next_(block) {}
  template <class T>
  T* take(std::uint64_t count) {
    T* array = reinterpret_cast<T*>(next_);
    next_ += static_cast<std::size_t>(aligned(count, sizeof(T)));
    return array;
  }

 private:
  unsigned char* next_;
};

// Rows of one window, searched again straight from the kept distances for a
// pass whose row lost its partners. With `copies`, a row's distances are
// copied into a contiguous row at its first search in a window, and its later
// searches read the copy: the kept distances of one window row lie scattered
// over the whole ring, one cache line (and at large masks one page) per
// partner.
struct WindowRows {
  const double* const* pair_rows;  // [offset * mask + window row of p]
  std::int32_t mask;
  std::int32_t at;  // the window's first column within the strip
  double* copies;   // row i at copy_start(i), n-1-i distances; or null
  unsigned char* copied;  // copied[i]: row i of this window is in copies

  static std::size_t copy_start(std::int32_t i, std::int32_t n) {
    const std::size_t row = static_cast<std::size_t>(i);
    return row * static_cast<std::size_t>(n - 1) - row * (row - 1) / 2;
  }

  // Calls visit(j, distance) for the partners j > i of row i in ascending
  // order: those below i in its column, then every later column.
  template <class Visit>
  [[gnu::always_inline]] void each_partner(std::int32_t i, Visit visit) const {
    const std::int32_t a = i / mask;
    const std::int32_t b = i % mask;
    const std::size_t x = static_cast<std::size_t>(at + a);
    const std::size_t side = static_cast<std::size_t>(mask);
    const std::size_t row = static_cast<std::size_t>(b);
    for (std::int32_t b2 = b + 1; b2 < mask; ++b2)
      visit(a * mask + b2,
            pair_rows[static_cast<std::size_t>(offset_index(0, b2 - b, mask)) * side + row][x]);
    for (std::int32_t a2 = a + 1; a2 < mask; ++a2) {
      const double* const* column =
          pair_rows + static_cast<std::size_t>(offset_index(a2 - a, -b, mask)) * side + row;
      for (std::int32_t b2 = 0; b2 < mask; ++b2)
        visit(a2 * mask + b2, column[static_cast<std::size_t>(b2) * side][x]);
    }
  }

  // The first largest distance of row i to an active partner (-1 and -1 when
  // none exceeds -1).
  // Inlined into each instance of the passes (measured: a call costs them).
  [[gnu::always_inline]] void search_row(std::int32_t i, const unsigned char* active,
                                         double& value, std::int32_t& partner) const {
    if (copies == nullptr) {
      FirstMaximum found(-1.0, -1);
      each_partner(i, [&](std::int32_t j, double d) { found.offer_if(active[j] != 0, d, j); });
      value = found.value();
      partner = found.index();
      return;
    }
    const std::int32_t n = mask * mask;
    double* row = copies + copy_start(i, n);
    if (copied[i] == 0) {
      each_partner(i, [row, i](std::int32_t j, double d) { row[j - i - 1] = d; });
      copied[i] = 1;
    }
    std::int32_t k = -1;
    value = first_active_largest(row, active + i + 1, n - 1 - i, k);
    partner = k < 0 ? -1 : i + 1 + k;
  }
};

// A window whose kept rows hold bounds of the distances (fill_distances with
// BOUNDS): its most distant pair from them, and that of each pruning pass
// (resolve_pass, the same test over the vectors left). The fold gives the first
// largest bound (row i, partner j); its exact distance d, recomputed with
// vector_distance from the strip's vectors and norms (the bits of the eager
// path), is the window's when no other pair's bound can reach it under the
// tie rule: every other row's largest bound below d for a lower row and at
// most d for a higher one, and within row i every other partner's bound
// below d before j and at most d after it. Otherwise every pair whose bound
// is d or more is made exact, in the order of the rows and partners, and the
// first largest of them is the window's pair: any pair at d or above is among
// them, and the pair (i, j) at d is. A pass's other rows hold the bounds of
// select_robust_pair, stale ones too (never below the row's largest bound to
// an active partner); a row that names an active partner whose kept ranks
// put the rest of the row out of reach is settled by that pair's exact
// distance instead of the fallback.
struct BoundWindow {
  WindowRows rows;
  const double* vectors;  // the strip's kept image rows, slot y % mask for image row y
  const double* norms;
  std::size_t stride;
  std::int32_t channels;
  std::int32_t top_slot;  // slot of window row 0 among the kept image rows
  const KeptRanks* kept;  // the window's kept ranks (for the passes)

  double exact(std::int32_t i, std::int32_t j) const {
    const std::size_t a = place(i);
    const std::size_t b = place(j);
    const std::size_t step = static_cast<std::size_t>(channels);
    return vector_distance(vectors + a * step, vectors + b * step, norms[a], norms[b], channels);
  }

  // Whether pairs (i, j) and (k, l) join the same two vectors, in either
  // order (their distances are then the same bits: vector_distance is
  // symmetric operation by operation). On photos the competitors of a
  // window's first pair are mostly such repeats.
  bool same_pair(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l) const {
    const std::size_t step = static_cast<std::size_t>(channels);
    const auto same = [&](std::int32_t u, std::int32_t v) {
      if (u == v) return true;
      const double* a = vectors + place(u) * step;
      const double* b = vectors + place(v) * step;
      for (std::size_t c = 0; c < step; ++c)
        if (!(a[c] == b[c]) || std::signbit(a[c]) != std::signbit(b[c])) return false;
      return true;
    };
    return (same(i, k) && same(j, l)) || (same(i, l) && same(j, k));
  }

  // Pixel of window vector i within the kept image rows.
  std::size_t place(std::int32_t i) const {
    const std::int32_t mask = rows.mask;
    const std::int32_t column = i / mask;
    std::int32_t slot = top_slot + (i - column * mask);
    slot -= slot >= mask ? mask : 0;
    return static_cast<std::size_t>(slot) * stride + static_cast<std::size_t>(rows.at + column);
  }

  static double largest_other_row(const double* row_max, std::int32_t count, std::int32_t skip) {
    double top = -1.0;
    std::int32_t i = 0;
#if defined(VECSPAN_SSE2)
    __m128d chain0 = _mm_set1_pd(-1.0);
    __m128d chain1 = chain0;
    const __m128i lanes = _mm_set_epi32(1, 1, 0, 0);
    const auto masked = [&](std::int32_t at) {
      const __m128d skipped =
          _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_add_epi32(lanes, _mm_set1_epi32(at)), _mm_set1_epi32(skip)));
      return _mm_andnot_pd(skipped, _mm_loadu_pd(row_max + at));  // +0 there, below any d > 0
    };
    for (; i + 4 <= count; i += 4) {
      chain0 = _mm_max_pd(chain0, masked(i));
      chain1 = _mm_max_pd(chain1, masked(i + 2));
    }
    chain0 = _mm_max_pd(chain0, chain1);
    top = _mm_cvtsd_f64(_mm_max_sd(chain0, _mm_unpackhi_pd(chain0, chain0)));
#endif
    for (; i < count; ++i)
      if (i != skip && row_max[i] > top) top = row_max[i];
    return top;
  }

  // Whether the kept ranks of row i (row_maxima.h) put every other active
  // partner of the row below d, where a pass found j as the row's first
  // largest active partner: j at rank r means that the partners of the
  // ranks above it are set aside (each is farther, or as far and lower), and
  // every partner after rank r is at most as far as rank r + 1.
  bool others_in_row_below(std::int32_t i, std::int32_t j, double d) const {
    for (std::int32_t r = 0; r + 1 < kept->count; ++r)
      if (kept->partner[r][i] == j) return kept->value[r + 1][i] < d;
    return false;
  }

  // The window's pair from row_max, its rows' largest bounds.
  void resolve(const double* row_max, std::int32_t n, double& best_dist, std::int32_t& best_i,
               std::int32_t& best_j) const {
    resolve_among<false>(row_max, nullptr, n - 1, nullptr, best_dist, best_i, best_j);
  }

  // A pruning pass's pair (select_robust_pair) among the active vectors, from
  // bound: per row, never below its largest bound to an active partner.
  // Apart from the passes, which it would crowd out of the registers.
  [[gnu::noinline]] void resolve_pass(const double* bound, const std::int32_t* work_arg,
                                      std::int32_t row_count, const unsigned char* active,
                                      double& best_dist, std::int32_t& best_i,
                                      std::int32_t& best_j) const {
    resolve_among<true>(bound, work_arg, row_count, active, best_dist, best_i, best_j);
  }

  // row_bound: row_count rows' bounds, every pair of a row (to an active
  // partner, with PASS) at most its row's; (best_i, best_j) the first pair at
  // the largest of them.
  // With PASS, row_arg names each row's partner at its bound, for the rows
  // whose partner is active (pruning.h: bound and work_arg).
  template <bool PASS>
  void resolve_among(const double* row_bound, [[maybe_unused]] const std::int32_t* row_arg,
                     std::int32_t row_count, [[maybe_unused]] const unsigned char* active,
                     double& best_dist, std::int32_t& best_i, std::int32_t& best_j) const {
    if (best_i < 0) return;
    const auto left = [active](std::int32_t j) { return !PASS || active[j] != 0; };
    const double d = exact(best_i, best_j);
    // Whether row i, apart from best_i, has no pair that comes before the
    // chosen one: its bound below d for a lower row, at most d for a higher
    // one. Otherwise, in a pass, the row's named pair made exact where its
    // kept ranks put every other partner of the row below that (on photos
    // mostly the same two values as the chosen pair, at d itself).
    const auto behind = [&](std::int32_t i) {
      const auto before = [&](double v) { return i < best_i ? !(v < d) : v > d; };
      if (!before(row_bound[i])) return true;
      if (!PASS) return false;
      const std::int32_t j = row_arg[i];
      if (j < 0 || active[j] == 0) return false;
      std::int32_t r = 0;
      while (r + 1 < kept->count && kept->partner[r][i] != j) ++r;
      if (r + 1 >= kept->count || before(kept->value[r + 1][i])) return false;
      return !before(same_pair(i, j, best_i, best_j) ? d : exact(i, j));
    };
    // A chosen pair at -1 or below is no pair at all, however its bound
    // ranked it (huge vectors at an obtuse angle: the bound's angle may put
    // the pair far above -1 and the exact one far below): only the fallback,
    // which keeps exact distances above -1, can tell what is left.
    // Otherwise most windows: every other row's largest bound below d (no
    // NaN among them, so max combines them in any order).
    bool accepted = d > -1.0 && largest_other_row(row_bound, row_count, best_i) < d;
    if (d > -1.0 && !accepted) {
      accepted = true;
      for (std::int32_t i = 0; i < row_count && accepted; ++i)
        if (i != best_i) accepted = behind(i);
    }
    if (accepted && !(PASS && others_in_row_below(best_i, best_j, d)))
      rows.each_partner(best_i, [&](std::int32_t j, double bound) {
        if (j != best_j && left(j) && (j < best_j ? bound >= d : bound > d)) accepted = false;
      });
    if (accepted) {
      best_dist = d;
      return;
    }
    // The first largest in row and partner order, as FirstMaximum keeps it
    // (only a strictly greater value replaces the one held), with the row
    // and partner apart: i * n + j overflows from mask 217 on.
    double found = -1.0;
    std::int32_t found_i = -1;
    std::int32_t found_j = -1;
    // A row set aside holds the bound -1, which a d of -1 or below reaches:
    // its pairs are out whatever their bounds.
    for (std::int32_t i = 0; i < row_count; ++i) {
      if (!(row_bound[i] >= d) || !left(i)) continue;
      rows.each_partner(i, [&](std::int32_t j, double bound) {
        if (!(bound >= d) || !left(j)) return;
        const double v = same_pair(i, j, best_i, best_j) ? d : exact(i, j);
        if (v > found) {
          found = v;
          found_i = i;
          found_j = j;
        }
      });
    }
    best_dist = found;
    best_i = found_i;
    best_j = found_j;
  }
};

// Whether the kept rows hold bounds (BoundWindow) with s > 0 passes: each
// pass then takes an exact distance alone (a lone arc cosine, whose latency
// costs about four in a batch) and checks it against the window's bounds,
// which the arc cosines the bounds save pay for only in a few passes, fewer
// on photos (their many equal pairs make rows compete) than on random data.
// Measured against exact kept rows (three channels, random 512 x 512 and the
// photos, masks 3 to 15, s 1 to 6): at mask 3 never (1.0 to 1.6x the time);
// from mask 5 on up to (mask - 3) / 2 passes, at most three (0.63 to 0.96x).
// One pass more was 1.05 to 1.27x on a photo at masks 5 and 7, and came
// within a few per cent of 1 at masks 9 to 13 with four passes.
constexpr std::int32_t PASS_BOUNDS_MASK = 5;
constexpr std::int32_t PASS_BOUNDS_LAST_MASK = 15;
constexpr std::int32_t PASS_BOUNDS_MOST = 3;
bool bounds_at_passes(std::int32_t mask, std::int32_t s) {
  return mask >= PASS_BOUNDS_MASK && mask <= PASS_BOUNDS_LAST_MASK &&
         s <= std::min((mask - 3) / 2, PASS_BOUNDS_MOST);
}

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

// One channel: passes from the window's extreme values. For finite values of
// one sign (zeros included) whose squares neither overflow nor underflow, the
// norm of x is |x|, the ratio of two non-zero values is exactly 1 and its arc
// cosine 0, so the distance of x and y is 1 - (1 - sqrt((x - y)^2) / M):
// correctly rounded steps, each non-decreasing in |x - y|. The largest
// distance among the vectors left is then that of the largest value hi and
// the smallest lo, and it belongs to no other pair when it exceeds the
// distances of hi to the next smallest value and of the next largest value to
// lo, which bound every other pair's. Its first pair (lowest i, then lowest j)
// joins the first vector at hi and the first at lo; with hi == lo every pair
// is at +0 and the first pair joins the first two vectors left. That the arc
// cosine of 1 is +0 is the C library's to say: the caller checks it.
class ExtremePasses {
 public:
  // What one sweep over the values left finds: the largest and smallest, the
  // first vector at each, the next value inside each (-inf and +inf when
  // none), and the second vector left (-1 when fewer than two are left).
  struct Extremes {
    double hi, lo, below_hi, above_lo;
    std::int32_t at_hi, at_lo, second;

    // Before the first value: nothing found yet.
    static constexpr Extremes start() {
      constexpr double INF = std::numeric_limits<double>::infinity();
      return {-INF, INF, -INF, INF, -1, -1, -1};
    }
  };

  // values: the window's n pixel values, in window order.
  ExtremePasses(const double* values, std::int32_t n) : values_(values), n_(n) {}

  // Whether every value qualifies.
  bool apply() const {
    constexpr double SMALLEST = 0x1p-400;
    constexpr double LARGEST = 0x1p+400;
    bool non_negative = true;
    bool non_positive = true;
    std::int32_t k = 0;
#if defined(VECSPAN_SSE2)
    // The same tests two values at a time, their outcomes or-ed over the
    // window: an unpredictable branch per value costs more than the sweep.
    const __m128d magnitude_bits = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d zero = _mm_setzero_pd();
    __m128d refused = zero;
    __m128d negative = zero;
    __m128d positive = zero;
    for (; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d size = _mm_and_pd(v, magnitude_bits);
      const __m128d in_range = _mm_and_pd(_mm_cmpge_pd(size, _mm_set1_pd(SMALLEST)),
                                          _mm_cmple_pd(size, _mm_set1_pd(LARGEST)));
      refused = _mm_or_pd(refused, _mm_andnot_pd(_mm_or_pd(_mm_cmpeq_pd(v, zero), in_range),
                                                 _mm_castsi128_pd(_mm_set1_epi32(-1))));
      negative = _mm_or_pd(negative, _mm_cmplt_pd(v, zero));
      positive = _mm_or_pd(positive, _mm_cmpgt_pd(v, zero));
    }
    if (_mm_movemask_pd(refused) != 0) return false;
    non_negative = _mm_movemask_pd(negative) == 0;
    non_positive = _mm_movemask_pd(positive) == 0;
#endif
    for (; k < n_; ++k) {
      const double v = values_[k];
      const double size = std::fabs(v);
      if (!(v == 0.0 || (size >= SMALLEST && size <= LARGEST))) return false;
      non_negative = non_negative && !(v < 0.0);
      non_positive = non_positive && !(v > 0.0);
    }
    return non_negative || non_positive;
  }

  // The s passes of select_robust_pair, from the window's most distant pair.
  // False when a pass cannot tell its pair from the extremes alone; active
  // and the pair are then half-way and must be set up again.
  bool run(std::int32_t s, unsigned char* active, double& best_dist, std::int32_t& best_i,
           std::int32_t& best_j) const {
    for (std::int32_t pass = 0; pass < s; ++pass) {
      if (!(best_dist > -1.0)) return true;
      active[best_i] = 0;
      active[best_j] = 0;
      const auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = sweep(active);
      if (second < 0) {
        best_dist = -1.0;
        return true;
      }
      if (hi == lo) {
        best_dist = 0.0;
        best_i = std::min(at_hi, at_lo);
        best_j = second;
        continue;
      }
      // below_hi and above_lo exist: lo is below hi and above_lo over lo.
      const double top = distance(hi, lo);
      if (!(top > distance(hi, above_lo)) || !(top > distance(below_hi, lo))) return false;
      best_dist = top;
      best_i = std::min(at_hi, at_lo);
      best_j = std::max(at_hi, at_lo);
    }
    return true;
  }

 private:
  Extremes sweep(const unsigned char* active) const {
#if defined(VECSPAN_SSE2)
    if (n_ <= BRANCH_FREE_SWEEP) return sweep_by_vectors(active);
#endif
    auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = Extremes::start();
    for (std::int32_t k = 0; k < n_; ++k) {
      if (active[k] == 0) continue;
      const double v = values_[k];
      if (at_hi >= 0 && second < 0) second = k;
      if (v > hi) {
        below_hi = hi;
        hi = v;
        at_hi = k;
      } else if (v < hi && v > below_hi) {
        below_hi = v;
      }
      if (v < lo) {
        above_lo = lo;
        lo = v;
        at_lo = k;
      } else if (v > lo && v < above_lo) {
        above_lo = v;
      }
    }
    return {hi, lo, below_hi, above_lo, at_hi, at_lo, second};
  }

#if defined(VECSPAN_SSE2)
  // Up to this many values (mask 15) the sweep goes without a branch per
  // value; in larger windows the branches of the plain sweep are mostly
  // foreseen after the first values, and its one pass took 0.82x to 0.85x of
  // the time of the two passes here (one channel, masks 35 and 51, s 10^9).
  static constexpr std::int32_t BRANCH_FREE_SWEEP = 225;

  Extremes sweep_by_vectors(const unsigned char* active) const {
    constexpr double INF = std::numeric_limits<double>::infinity();
    auto [hi, lo, below_hi, above_lo, at_hi, at_lo, second] = Extremes::start();
    // Without a branch per value (where the extremes lie is unpredictable):
    // the extremes from max/min over the values left, a value set aside
    // becoming -inf or +inf; then the next values inside them and the first
    // vectors at them, from comparisons with the extremes. The values are
    // finite, so max and min combine them in any order; of equal zeros
    // hi and lo take the first one's sign, as below, and the sign of the
    // next ones never matters (they only enter differences with non-zero
    // values).
    const auto left = [active](std::int32_t at) {
      __m128i lanes = _mm_cvtsi32_si128(active[at] | (active[at + 1] << 8));
      lanes = _mm_unpacklo_epi8(lanes, lanes);
      lanes = _mm_unpacklo_epi16(lanes, lanes);
      lanes = _mm_unpacklo_epi32(lanes, lanes);
      return _mm_castsi128_pd(_mm_xor_si128(_mm_cmpeq_epi32(lanes, _mm_setzero_si128()),
                                            _mm_set1_epi32(-1)));
    };
    const __m128d minus_inf = _mm_set1_pd(-INF);
    const __m128d plus_inf = _mm_set1_pd(INF);
    __m128d high = minus_inf;
    __m128d low = plus_inf;
    std::int32_t k = 0;
    for (; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d in = left(k);
      high = _mm_max_pd(high, simd::blend(in, v, minus_inf));
      low = _mm_min_pd(low, simd::blend(in, v, plus_inf));
    }
    double top = _mm_cvtsd_f64(_mm_max_sd(high, _mm_unpackhi_pd(high, high)));
    double bottom = _mm_cvtsd_f64(_mm_min_sd(low, _mm_unpackhi_pd(low, low)));
    for (; k < n_; ++k) {
      if (active[k] == 0) continue;
      top = values_[k] > top ? values_[k] : top;
      bottom = values_[k] < bottom ? values_[k] : bottom;
    }
    const __m128d top2 = _mm_set1_pd(top);
    const __m128d bottom2 = _mm_set1_pd(bottom);
    __m128d inner_high = minus_inf;
    __m128d inner_low = plus_inf;
    for (k = 0; k + 2 <= n_; k += 2) {
      const __m128d v = _mm_loadu_pd(values_ + k);
      const __m128d in = left(k);
      inner_high = _mm_max_pd(inner_high, simd::blend(_mm_and_pd(in, _mm_cmplt_pd(v, top2)), v, minus_inf));
      inner_low = _mm_min_pd(inner_low, simd::blend(_mm_and_pd(in, _mm_cmpgt_pd(v, bottom2)), v, plus_inf));
      if (at_hi < 0) {
        const int at = _mm_movemask_pd(_mm_and_pd(in, _mm_cmpeq_pd(v, top2)));
        if (at != 0) at_hi = k + (at & 1 ? 0 : 1);
      }
      if (at_lo < 0) {
        const int at = _mm_movemask_pd(_mm_and_pd(in, _mm_cmpeq_pd(v, bottom2)));
        if (at != 0) at_lo = k + (at & 1 ? 0 : 1);
      }
    }
    below_hi = _mm_cvtsd_f64(_mm_max_sd(inner_high, _mm_unpackhi_pd(inner_high, inner_high)));
    above_lo = _mm_cvtsd_f64(_mm_min_sd(inner_low, _mm_unpackhi_pd(inner_low, inner_low)));
    for (; k < n_; ++k) {
      if (active[k] == 0) continue;
      const double v = values_[k];
      if (v < top && v > below_hi) below_hi = v;
      if (v > bottom && v < above_lo) above_lo = v;
      if (at_hi < 0 && v == top) at_hi = k;
      if (at_lo < 0 && v == bottom) at_lo = k;
    }
    if (at_hi >= 0) {
      hi = values_[at_hi];
      lo = values_[at_lo];
    }
    // The second vector left: the next one after the first.
    std::int32_t first = 0;
    while (first < n_ && active[first] == 0) ++first;
    for (k = first + 1; k < n_; ++k)
      if (active[k] != 0) {
        second = k;
        break;
      }
    return {hi, lo, below_hi, above_lo, at_hi, at_lo, second};
  }
#endif

  // vector_distance of two such values, either order: the angular factor
  // is 1, so 1 - (1 - sqrt((x - y)^2) / M), +0 for equal values.
  static double distance(double x, double y) {
    const double difference = x - y;
    const double square = difference * difference;
    if (square == 0.0) return square;
    return 1.0 - (1.0 - std::sqrt(square) / MAX_VECTOR_DISTANCE);
  }

  const double* values_;
  std::int32_t n_;
};

// The passes of one pixel with one channel from the extremes, where they
// decide them all (ExtremePasses): true when done. Otherwise active is all 1
// again and the pair is the window's most distant one, for the passes over
// bounds, which then run without second maxima (row_max bounding a row whose
// partner is set aside, searched again when it comes first).
bool prune_by_extremes(bool exact, const double* values, std::int32_t n, std::int32_t s,
                       unsigned char* active, double& best_dist, std::int32_t& best_i,
                       std::int32_t& best_j) {
  const ExtremePasses extremes(values, n);
  if (!exact || !extremes.apply()) return false;
  double dist = best_dist;
  std::int32_t i = best_i;
  std::int32_t j = best_j;
  if (extremes.run(s, active, dist, i, j)) {
    best_dist = dist;
    best_i = i;
    best_j = j;
    return true;
  }
  std::fill(active, active + n, static_cast<unsigned char>(1));
  return false;
}

// Large masks: the distances of one window in a table, row i holding those
// to its partners i+1 .. n-1 at WindowRows::copy_start(i, n). The first
// window of an image row builds it; each step to the right carries the rows
// of the vectors that stay (vector i+mask of the old window is vector i of the
// new one, and a pair keeps its distance j - i) and computes the pairs with
// the new column. Row maxima are carried and folded the same way, the first
// of equal maxima staying.
struct TableRows {
  const double* table;
  std::int32_t n;

  void search_row(std::int32_t i, const unsigned char* active, double& value,
                  std::int32_t& partner) const {
    std::int32_t k = -1;
    value = first_active_largest(table + WindowRows::copy_start(i, n), active + i + 1,
                                 n - 1 - i, k);
    partner = k < 0 ? -1 : i + 1 + k;
  }
};

struct TableScratch {
  double* table;
  double* vectors;  // n vectors of `channels` values
  double* norms;
  double* row_max;
  std::int32_t* row_arg;
  std::int32_t* no_partner;  // n entries of -1
  double* bound;
  std::int32_t* work_arg;
  unsigned char* active;  // active[-1] is 0
};

// vector_distance of two one-channel values, step for step, with the arc
// cosines of 1 and -1 taken once per call.
double one_channel_distance(double x, double y, double norm_x, double norm_y,
                            const EdgeAngles& edge_angles) {
  const double difference = x - y;
  const double sq = 0.0 + difference * difference;
  const double dot = 0.0 + x * y;
  if (sq == 0.0) return sq;
  const double euclid = 1.0 - std::sqrt(sq) / MAX_VECTOR_DISTANCE;
  double angular = 1.0;
  if (dot != 0.0) angular = 1.0 - edge_angles.arc_cosine(dot / (norm_x * norm_y)) * ANGLE_SCALE;
  return 1.0 - angular * euclid;
}

// Distances of rows 0 .. n-2 to the partners from max(i+1, first) on, into
// the table, folded into row_max/row_arg.
void fill_table_rows(const TableScratch& t, std::int32_t n, std::int32_t first,
                     std::int32_t channels, const EdgeAngles& edge_angles) {
  const std::size_t step = static_cast<std::size_t>(channels);
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    double* row = t.table + WindowRows::copy_start(i, n);
    const double* x = t.vectors + static_cast<std::size_t>(i) * step;
    FirstMaximum best(t.row_max[i], t.row_arg[i]);
    for (std::int32_t j = std::max(i + 1, first); j < n; ++j) {
      const double* y = t.vectors + static_cast<std::size_t>(j) * step;
      const double d = channels == 1
                           ? one_channel_distance(*x, *y, t.norms[i], t.norms[j], edge_angles)
                           : vector_distance(x, y, t.norms[i], t.norms[j], channels);
      row[j - i - 1] = d;
      best.offer(d, j);
    }
    t.row_max[i] = best.value();
    t.row_arg[i] = best.index();
  }
}

void scan_by_table(const double* image, std::int32_t rows, std::int32_t cols,
                   std::int32_t channels, std::int32_t mask, std::int32_t s,
                   bool want_direction, double* magnitude, double* direction,
                   const TableScratch& t) {
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  const std::int32_t shared = n - mask;
  const std::size_t step = static_cast<std::size_t>(channels);
  const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  const EdgeAngles edge_angles = EdgeAngles::taken();
  std::fill(t.no_partner, t.no_partner + n, -1);
  for (std::int32_t r = half_width; r < rows - half_width; ++r) {
    for (std::int32_t c = half_width; c < cols - half_width; ++c) {
      const bool row_start = c == half_width;
      // The window's vectors and norms: all of them at a row start; else
      // those that stay move down by mask and the new column is read.
      if (!row_start) {
        std::copy(t.vectors + static_cast<std::size_t>(mask) * step,
                  t.vectors + static_cast<std::size_t>(n) * step, t.vectors);
        std::copy(t.norms + mask, t.norms + n, t.norms);
      }
      for (std::int32_t m = row_start ? 0 : shared; m < n; ++m) {
        const std::size_t at = static_cast<std::size_t>(r - half_width + m % mask) +
                               static_cast<std::size_t>(c - half_width + m / mask) *
                                   static_cast<std::size_t>(rows);
        double* v = t.vectors + static_cast<std::size_t>(m) * step;
        for (std::size_t k = 0; k < step; ++k) v[k] = image[at + k * plane];
        t.norms[m] = vector_norm(v, channels);
      }
      if (row_start) {
        std::fill(t.row_max, t.row_max + n, -1.0);
        std::fill(t.row_arg, t.row_arg + n, -1);
        fill_table_rows(t, n, 0, channels, edge_angles);
      } else {
        for (std::int32_t i = 0; i + 1 < shared; ++i) {
          const double* from = t.table + WindowRows::copy_start(i + mask, n);
          std::copy(from, from + (shared - 1 - i), t.table + WindowRows::copy_start(i, n));
        }
        shift_row_maxima(KeptRanks{{t.row_max}, {t.row_arg}, 1}, n, mask);
        std::fill(t.row_arg + shared, t.row_arg + n, -1);
        fill_table_rows(t, n, shared, channels, edge_angles);
      }
      double best_dist = -1.0;
      std::int32_t best_i = -1;
      std::int32_t best_j = -1;
      find_maximum_pair(t.row_max, t.row_arg, n, best_dist, best_i, best_j);
      if (s > 0) {
        std::fill(t.active, t.active + n, static_cast<unsigned char>(1));
        // A row whose partner is set aside keeps its maximum as a bound and
        // is searched again when it comes first.
        if (channels != 1 || !prune_by_extremes(edge_angles.of_one == 0.0, t.vectors, n, s,
                                                t.active, best_dist, best_i, best_j))
          select_robust_pair(TableRows{t.table, n}, KeptRanks{{t.row_max}, {t.row_arg}, 1},
                             t.row_max, t.row_arg, t.row_max,
                             t.no_partner, n, s, t.active, t.bound, t.work_arg, best_dist,
                             best_i, best_j);
      }
      const std::size_t out = static_cast<std::size_t>(r) +
                              static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
      magnitude[out] = best_dist;
      if (want_direction)
        direction[out] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : pair_direction(best_i, best_j, mask);
    }
  }
}

// Images whose windows all have the same outcome. At mask 1 a window has
// one vector and no pair. Without channels every vector is empty and every
// distance +0 (vector_distance returns the sum of squares, +0, for identical
// vectors): the first pair is (0, 1), the first of equal distances; each pass
// sets aside the two lowest vectors left and takes the next two, pair
// (2p, 2p+1) after p passes, as long as two are left; then no pair is left
// and the indices keep naming the last one found.
void fill_alike_windows(std::int32_t rows, std::int32_t cols, std::int32_t mask,
                           std::int32_t s, bool want_direction, double* magnitude,
                           double* direction) {
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  const std::int32_t last_pass = (n - 2) / 2;  // the pass that takes the last pair
  const std::int32_t passes = s < 0 ? 0 : s;
  const double distance = n < 2 ? -1.0 : passes <= last_pass ? 0.0 : -1.0;
  const std::int32_t pair = std::min(passes, last_pass);
  const double angle = n < 2 ? std::numeric_limits<double>::quiet_NaN()
                             : pair_direction(2 * pair, 2 * pair + 1, mask);
  for (std::int32_t c = half_width; c < cols - half_width; ++c)
    for (std::int32_t r = half_width; r < rows - half_width; ++r) {
      const std::size_t out = static_cast<std::size_t>(r) +
                              static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
      magnitude[out] = distance;
      if (want_direction) direction[out] = angle;
    }
}

struct Strip {
  const double* image;
  std::int32_t rows, cols, channels, mask;
  std::int32_t first_x;  // image column of the strip's first kept pixel
  std::int32_t width;    // kept pixels per row: output columns + mask - 1
  std::size_t stride;    // pixels per kept row in the scratch
  double* distances;
  double* vectors;
  double* norms;
  EdgeAngles edge_angles;
  bool bounds;  // kept rows hold bounds of the distances (BoundWindow)
};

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
// With BOUNDS (2+ channels), the SSE2 pairs take angle_bound (acos_bound.h)
// instead of the C library's acos: each entry is then never below the exact
// distance and NaN exactly where that is. A lane without an angle passes
// cosine 1, whose bound is +0, so its entry is exact. Pairs left over by the
// vector loop are exact (an exact value is its own bound).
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
  for (; m < count; ++m) {
    const std::size_t at = static_cast<std::size_t>(m);
    out[m] = vector_distance(x + at * step, y + at * step, norm_x[m], norm_y[m], channels);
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

// Image row `row` enters: its pixels are copied into a contiguous row (the
// image is column-major; this is the only strided read of it), and its
// distances to the rows above it within a window are computed.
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

  each_offset(mask, [&](const Offset& offset) {
    const std::int32_t dr = offset.dr;
    const std::int32_t p_row = dr >= 0 ? row - dr : row;
    const std::int32_t q_row = p_row + dr;
    if (p_row < 0 || q_row < 0) return;
    const std::size_t p_slot = static_cast<std::size_t>(p_row % mask);
    const std::size_t q_slot = static_cast<std::size_t>(q_row % mask);
    const std::size_t shift = static_cast<std::size_t>(offset.dc);
    const auto fill = strip.channels == 1 ? fill_distances<true>
                      : strip.bounds      ? fill_distances<false, true>
                                          : fill_distances<false>;
    fill(strip.vectors + p_slot * strip.stride * channels,
         strip.vectors + (q_slot * strip.stride + shift) * channels,
         strip.norms + p_slot * strip.stride, strip.norms + q_slot * strip.stride + shift,
         strip.width - offset.dc, strip.channels, strip.edge_angles,
         strip.distances +
             (offset.first_ring_row + static_cast<std::size_t>(p_row % offset.ring)) * strip.stride);
  });
}

// pair_rows[offset * mask + b]: the kept distances of the offset for the
// pixels p in window row b of the windows centred on image row r.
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

// partners[i * mask + b2] for window column `column` as partner: row i, in
// window column a and row b, gets the kept row of offset (column - a, b2 - b)
// of window row b, shifted to the pixel of i, for every partner after i (all
// of a later column, those below i in its own column), and the row of -1
// elsewhere.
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

void fold_row_maxima(const double* const* partners, std::int32_t row_count, std::int32_t mask,
                     std::int32_t first_partner, std::int32_t at, const KeptRanks& kept) {
  switch (kept.count) {
    case 1: fold_partner_column<1>(partners, row_count, mask, first_partner, at, kept); break;
    case 2: fold_partner_column<2>(partners, row_count, mask, first_partner, at, kept); break;
    case 3: fold_partner_column<3>(partners, row_count, mask, first_partner, at, kept); break;
    default: fold_partner_column<MOST_KEPT>(partners, row_count, mask, first_partner, at, kept);
  }
}

}  // namespace

std::int32_t strip_columns(std::int32_t out_cols, std::int32_t mask) {
  const std::uint64_t per_column = saturating_multiply(ring_rows(mask), sizeof(double));
  const std::uint64_t fit = per_column == 0 ? WIDEST_STRIP : DISTANCE_CACHE_BYTES / per_column;
  std::int64_t strip = static_cast<std::int64_t>(std::min<std::uint64_t>(fit, WIDEST_STRIP)) - (mask - 1);
  strip = std::max<std::int64_t>(strip, NARROWEST_STRIP);
  return static_cast<std::int32_t>(std::min<std::int64_t>(strip, out_cols));
}

double scan_distance_evaluations(std::int32_t rows, std::int32_t cols, std::int32_t mask) {
  if (rows < mask || cols < mask) return 0.0;
  const std::int32_t out_cols = cols - mask + 1;
  const std::int32_t strip = strip_columns(out_cols, mask);
  double total = 0.0;
  for (std::int32_t first = 0; first < out_cols; first += strip) {
    const std::int32_t width = std::min(strip, out_cols - first) + mask - 1;
    each_offset(mask, [&](const Offset& offset) {
      const std::int32_t row_pairs = rows - (mask - offset.ring);  // rows - |dr|
      total += static_cast<double>(row_pairs) * (width - offset.dc);
    });
  }
  return total;
}

std::uint64_t scan_scratch_bytes(std::int32_t rows, std::int32_t cols, std::int32_t channels,
                                 std::int32_t mask) {
  if (rows < mask || cols < mask) return 0;
  return scratch_layout(cols, channels, mask).bytes;
}

void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction) {
  check_arguments(rows, cols, channels, mask);
  const std::int32_t half_width = (mask - 1) / 2;
  const std::int32_t n = mask * mask;
  // No pixel qualifies: nothing to compute, so no scratch either.
  if (rows < mask || cols < mask) return;

  const Layout layout = scratch_layout(cols, channels, mask);
  if (layout.bytes > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  // One block, with new(std::nothrow) rather than a container: a block that
  // cannot be had then reaches us as a null pointer also under allocators that
  // abort on a throwing new (AddressSanitizer with allocator_may_return_null),
  // and we throw ourselves. Nothing has been written at that point.
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(layout.bytes)]);
  if (!block) throw std::bad_alloc();
  Carver carve(block.get());
  double* distances = carve.take<double>(layout.distances);
  double* vectors = carve.take<double>(layout.vectors);
  double* norms = carve.take<double>(layout.norms);
  double* minus_one = carve.take<double>(static_cast<std::uint64_t>(layout.stride));
  const double** pair_rows = carve.take<const double*>(layout.pair_rows);
  const double** partners = carve.take<const double*>(layout.partners);
  KeptRanks kept{};
  for (double*& value : kept.value) value = carve.take<double>(layout.n);
  double* bound = carve.take<double>(layout.n);
  for (std::int32_t*& partner : kept.partner) partner = carve.take<std::int32_t>(layout.n);
  std::int32_t* work_arg = carve.take<std::int32_t>(layout.n);
  double* const row_max = kept.value[0];
  double* const second_max = kept.value[1];
  std::int32_t* const row_arg = kept.partner[0];
  std::int32_t* const second_arg = kept.partner[1];
  // active[-1] stays 0: the partner of a row without one is -1.
  unsigned char* active = carve.take<unsigned char>(layout.n + 1) + 1;
  active[-1] = 0;
  // The direction of a pair (i, j) is angles[place[j] - place[i] - 1]:
  // place[i] = column * (2*mask - 1) + row of window index i, so that the
  // difference less one is offset_index(dc, dr). No division and one atan per
  // offset instead of per pixel.
  std::int64_t* place = carve.take<std::int64_t>(layout.n);
  double* angles = carve.take<double>(layout.angles);
  double* copies = carve.take<double>(layout.copies);
  unsigned char* copied = carve.take<unsigned char>(layout.copied);
  if (channels == 0 || mask == 1) {
    fill_alike_windows(rows, cols, mask, s, want_direction, magnitude, direction);
    return;
  }
  // The table lives in `copies`; the kept rows of the image are at least
  // mask * mask vectors and norms.
  if (keeps_window_table(mask, channels, s)) {
    scan_by_table(image, rows, cols, channels, mask, s, want_direction, magnitude, direction,
                  {copies, vectors, norms, row_max, row_arg, second_arg, bound, work_arg, active});
    return;
  }
  std::fill(minus_one, minus_one + layout.stride, -1.0);
  const std::int64_t span = 2 * std::int64_t{mask} - 1;
  if (want_direction) {
    for (std::int32_t i = 0; i < n; ++i) place[i] = (i / mask) * span + i % mask;
    each_offset(mask, [angles](const Offset& offset) {
      angles[offset.index] = offset_direction(offset.dc, offset.dr);
    });
  }

  const EdgeAngles edge_angles = EdgeAngles::taken();
  // Bounds in place of the arc cosine (BoundWindow) with 2+ channels: at s 0
  // and below, and with the few passes where they pay.
  const bool bounds = channels >= 2 && (s <= 0 || bounds_at_passes(mask, s));
  const std::int32_t out_cols = cols - mask + 1;
  // Misses of the passes over the windows of the last image row (see
  // DEEP_RANKS_MASK).
  std::int64_t misses = 0;
  std::int64_t counted_windows = 0;
  for (std::int32_t first = 0; first < out_cols; first += layout.strip) {
    const std::int32_t windows = std::min(layout.strip, out_cols - first);  // output columns
    const Strip strip{image,   rows,  cols,   channels, mask, first, windows + mask - 1,
                      static_cast<std::size_t>(layout.stride), distances, vectors, norms,
                      edge_angles, bounds};
    for (std::int32_t row = 0; row + 1 < mask; ++row) enter_image_row(strip, row);

    for (std::int32_t r = half_width; r < rows - half_width; ++r) {
      enter_image_row(strip, r + half_width);
      point_pair_rows(strip, r, pair_rows);
      // Row start: fold every window column in turn. The last column's
      // partners are also those of every later step, so they stay. The
      // pruning passes also want each row's next partners: as many as passes
      // can set aside before a row's last one is needed, up to MOST_KEPT.
      const bool pruning = s > 0;
      // One channel prunes from the window's values (prune_by_extremes) and
      // needs no further ranks, where that was measured to win: from three
      // passes at mask 5, two at mask 9 (fewer passes cost less with the
      // second maxima, whose passes need no sweep over the values).
      const bool one_channel =
          channels == 1 && ((mask >= 5 && s >= 3) || (mask >= 9 && s >= 2));
      const bool deep_ranks = mask >= DEEP_RANKS_MASK && mask <= DEEP_RANKS_LAST_MASK &&
                              counted_windows > 0 &&
                              misses * DEEP_RANKS_WINDOWS >= counted_windows * DEEP_RANKS_MISSES * mask;
      kept.count = !pruning || one_channel ? 1
                   : !deep_ranks           ? 2
                                           : std::min(s, MOST_KEPT - 1) + 1;
      misses = 0;
      counted_windows = 0;
      // Partners too, also without passes: each step to the right shifts
      // every row's partner (shift_kept_ranks), so none may hold what the
      // scratch held before.
      for (std::int32_t k = 0; k < std::max(kept.count, 2); ++k) {
        std::fill(kept.value[k], kept.value[k] + n, -1.0);
        std::fill(kept.partner[k], kept.partner[k] + n, -1);
      }
      for (std::int32_t column = 0; column < mask; ++column) {
        point_partner_column(pair_rows, mask, column, minus_one, partners);
        fold_row_maxima(partners, (column + 1) * mask, mask, column * mask, 0, kept);
      }
      // Small rows are searched faster straight from the kept distances,
      // which lie in the cache, than copied first; and with one pass no row
      // is searched twice in a window.
      const bool copy_rows = mask >= COPIED_ROWS_MASK && mask <= LARGEST_COPIED_MASK && s >= 2;
      const WindowRows window_rows{pair_rows, mask, 0, copy_rows ? copies : nullptr, copied};
      // The bounds of the window at `at`: the kept rows themselves, not the
      // passes' copies. Made afresh for each use, so that it lives in
      // registers where it is inlined.
      const auto bound_window = [&](std::int32_t at) {
        return BoundWindow{{pair_rows, mask, at, nullptr, nullptr}, vectors, norms,
                           static_cast<std::size_t>(layout.stride), channels,
                           (r - half_width) % mask, &kept};
      };
      for (std::int32_t at = 0; at < windows; ++at) {
        if (at > 0) {
          shift_row_maxima(kept, n, mask);
          fold_row_maxima(partners, n, mask, n - mask, at, kept);
        }
        double best_dist = -1.0;
        std::int32_t best_i = -1;
        std::int32_t best_j = -1;
        find_maximum_pair(row_max, row_arg, n, best_dist, best_i, best_j);
        if (bounds) bound_window(at).resolve(row_max, n, best_dist, best_i, best_j);
        if (s > 0) {
          std::fill(active, active + n, static_cast<unsigned char>(1));
          if (copy_rows) std::fill(copied, copied + n, static_cast<unsigned char>(0));
          WindowRows rows_here = window_rows;
          rows_here.at = at;
          bool done = false;
          if (one_channel) {
            // The window's values, from the kept image rows, where the
            // second maxima would be.
            double* window_values = second_max;
            for (std::int32_t b = 0; b < mask; ++b) {
              const double* values = vectors +
                                   static_cast<std::size_t>((r - half_width + b) % mask) *
                                       static_cast<std::size_t>(layout.stride) +
                                   static_cast<std::size_t>(at);
              for (std::int32_t a = 0; a < mask; ++a) window_values[a * mask + b] = values[a];
            }
            done = prune_by_extremes(edge_angles.of_one == 0.0, window_values, n, s, active,
                                     best_dist, best_i, best_j);
          }
          ++counted_windows;
          // One call site, so that the passes stay inlined here: over exact
          // distances as they were, over bounds with each pass's pair made
          // exact (an instance of their own, so that the exact one keeps its
          // registers).
          const auto passes = [&](const auto& pairs) {
            return select_robust_pair(rows_here, kept, row_max, row_arg,
                                      one_channel ? row_max : second_max, second_arg, n, s, active,
                                      bound, work_arg, best_dist, best_i, best_j, pairs);
          };
          if (!done) misses += bounds ? passes(bound_window(at)) : passes(ExactPairs{});
        }
        const std::size_t out = static_cast<std::size_t>(r) +
                                static_cast<std::size_t>(first + half_width + at) *
                                    static_cast<std::size_t>(rows);
        magnitude[out] = best_dist;
        if (want_direction)
          direction[out] = best_i < 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : angles[place[best_j] - place[best_i] - 1];
      }
    }
  }
}

}  // namespace vecspan_engine
