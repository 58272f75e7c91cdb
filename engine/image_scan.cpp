#include "image_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "engine.h"
#include "scan_plan.h"
#include "scratch_layout.h"
#include "strip_scan.h"
#include "window_table.h"

namespace vecspan_engine {

double offset_direction(std::int32_t dc, std::int32_t dr) {
  return std::atan(static_cast<double>(dr) / static_cast<double>(dc));
}

double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask) {
  return offset_direction(j / mask - i / mask, j % mask - i % mask);
}

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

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

}  // namespace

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
  scan_with_plan(image, rows, cols, channels, plan_scan(mask, channels, s), want_direction,
                 magnitude, direction);
}

void scan_with_plan(const double* image, std::int32_t rows, std::int32_t cols,
                    std::int32_t channels, const ScanPlan& plan, bool want_direction,
                    double* magnitude, double* direction) {
  const std::int32_t mask = plan.mask;
  const std::int32_t s = plan.passes;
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
  const Scratch scratch = carve_scratch(block.get(), layout);
  switch (plan.walk) {
    case Walk::alike:
      fill_alike_windows(rows, cols, mask, s, want_direction, magnitude, direction);
      return;
    case Walk::table:
      // The table lives in `copies`; the kept rows of the image are at least
      // mask * mask vectors and norms.
      scan_by_table(image, rows, cols, channels, plan, want_direction, magnitude, direction,
                    {scratch.copies, scratch.vectors, scratch.norms, scratch.kept.value[0],
                     scratch.kept.partner[0], scratch.kept.partner[1], scratch.bound,
                     scratch.work_arg, scratch.active});
      return;
    case Walk::strips:
      scan_by_strips(image, rows, cols, channels, plan, layout, scratch, want_direction,
                     magnitude, direction);
      return;
  }
}

}  // namespace vecspan_engine
