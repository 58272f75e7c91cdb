/*
 * Works out how many elements each working array of one call needs, then cuts a single
 * caller-supplied block into those arrays. scratch_layout derives the counts and the byte total
 * from the image width, channels and mask, and carve_scratch turns the same Layout into
 * consecutive pointers. Both round every array through aligned, so an array added or resized in
 * one must change in the other too, or the last arrays run past the block. Sizes that overflow
 * saturate instead of wrapping, so bytes has to be compared with SATURATED before a block is
 * allocated and carved.
 */
#include "scratch_layout.h"

#include <algorithm>

#include "candidate_passes.h"
#include "image_scan.h"
#include "scan_plan.h"

namespace vecspan_engine {

namespace {

// What the kept distances of one strip may take: about what the second-level
// cache holds (measured at 128 KB to 2 MB; 384 KB was as fast as any for
// masks 3 to 7 and fastest for mask 9).
constexpr std::uint64_t DISTANCE_CACHE_BYTES = std::uint64_t{384} << 10;
constexpr std::int32_t WIDEST_STRIP = 512;
constexpr std::int32_t NARROWEST_STRIP = 8;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // SATURATED - a cannot wrap, whereas testing a + b afterwards would need the wrapped sum.
  return b > SATURATED - a ? SATURATED : a + b;
}

std::uint64_t aligned(std::uint64_t count, std::uint64_t size) {
  const std::uint64_t bytes = saturating_multiply(count, size);
  // Rounds up to a multiple of ALIGNMENT: 9 doubles are 72 bytes and take 80, while 0 stays 0. The
  // test keeps the added ALIGNMENT - 1 from wrapping.
  return bytes > SATURATED - ALIGNMENT ? SATURATED : (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
}

// Hands out the arrays of the block in the order of scratch_layout.
class Carver {
 public:
  explicit Carver(unsigned char* block) : next_(block) {}
  template <class T>
  T* take(std::uint64_t count) {
    T* array = reinterpret_cast<T*>(next_);
    // A count of zero leaves next_ in place, so that array shares its address with the following
    // one and must not be written.
    next_ += static_cast<std::size_t>(aligned(count, sizeof(T)));
    return array;
  }

 private:
  unsigned char* next_;
};

}  // namespace

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > SATURATED / a) return SATURATED;
  return a * b;
}

std::int32_t strip_columns(std::int32_t out_cols, std::int32_t mask) {
  const std::uint64_t per_column = saturating_multiply(ring_rows(mask), sizeof(double));
  const std::uint64_t fit = per_column == 0 ? WIDEST_STRIP : DISTANCE_CACHE_BYTES / per_column;
  // A kept row is mask - 1 pixels wider than its strip, so these come off the fit: a fit of 512
  // with mask 9 gives 504. Signed arithmetic lets a small fit go negative until the next line
  // raises it.
  std::int64_t strip = static_cast<std::int64_t>(std::min<std::uint64_t>(fit, WIDEST_STRIP)) - (mask - 1);
  strip = std::max<std::int64_t>(strip, NARROWEST_STRIP);
  // The output width is applied last and so overrides NARROWEST_STRIP: 5 output columns give a
  // strip of 5.
  return static_cast<std::int32_t>(std::min<std::int64_t>(strip, out_cols));
}

Layout scratch_layout(std::int32_t cols, std::int32_t channels, std::int32_t mask) {
  Layout layout;
  const std::uint64_t m = static_cast<std::uint64_t>(mask);
  // Expects cols to be at least mask; otherwise no window fits and the strip is zero or negative.
  layout.strip = strip_columns(cols - mask + 1, mask);
  layout.stride = layout.strip + mask - 1;
  const std::uint64_t stride = static_cast<std::uint64_t>(layout.stride);
  layout.n = m * m;
  layout.distances = saturating_multiply(ring_rows(mask), stride);
  layout.vectors = saturating_multiply(m * stride, static_cast<std::uint64_t>(channels));
  layout.norms = m * stride;
  // Of the 4 * m * (m - 1) non-zero offsets inside a window, one of each opposite pair is kept: 12
  // for mask 3, hence 36 pointers.
  layout.pair_rows = saturating_multiply(2 * m * (m - 1), m);
  layout.partners = saturating_multiply(layout.n, m);
  layout.angles = 2 * m * (m - 1);
  layout.copies =
      mask <= LARGEST_COPIED_MASK ? saturating_multiply(layout.n, layout.n - 1) / 2 : 0;
  layout.copied = layout.copies == 0 ? 0 : layout.n;
  layout.exact = keeps_exact_memo(mask, channels) ? layout.distances : 0;
  layout.candidates = keeps_candidate_room(mask, channels) ? CandidatePasses::scratch_doubles(mask) : 0;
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
      aligned(layout.exact, sizeof(unsigned char)),   // exact
      aligned(layout.candidates, sizeof(double)),     // candidates
  };
  for (std::uint64_t part : parts) layout.bytes = saturating_add(layout.bytes, part);
  return layout;
}

Scratch carve_scratch(unsigned char* block, const Layout& layout) {
  Carver carve(block);
  Scratch scratch{};
  scratch.distances = carve.take<double>(layout.distances);
  scratch.vectors = carve.take<double>(layout.vectors);
  scratch.norms = carve.take<double>(layout.norms);
  // point_partner_column points entries without a usable pair here, so it must be as long as a
  // kept row and filled with -1 before use.
  scratch.minus_one = carve.take<double>(static_cast<std::uint64_t>(layout.stride));
  scratch.pair_rows = carve.take<const double*>(layout.pair_rows);
  scratch.partners = carve.take<const double*>(layout.partners);
  for (double*& value : scratch.kept.value) value = carve.take<double>(layout.n);
  scratch.bound = carve.take<double>(layout.n);
  for (std::int32_t*& partner : scratch.kept.partner) partner = carve.take<std::int32_t>(layout.n);
  scratch.work_arg = carve.take<std::int32_t>(layout.n);
  // active[-1] stays 0: the partner of a row without one is -1.
  scratch.active = carve.take<unsigned char>(layout.n + 1) + 1;
  scratch.active[-1] = 0;
  scratch.place = carve.take<std::int64_t>(layout.n);
  scratch.angles = carve.take<double>(layout.angles);
  scratch.copies = carve.take<double>(layout.copies);
  scratch.copied = carve.take<unsigned char>(layout.copied);
  scratch.exact = carve.take<unsigned char>(layout.exact);
  // Without the test, take would return a non-null pointer with no room behind it.
  scratch.candidates = layout.candidates == 0 ? nullptr : carve.take<double>(layout.candidates);
  return scratch;
}

}  // namespace vecspan_engine
