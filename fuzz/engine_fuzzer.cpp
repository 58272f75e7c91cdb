// Differential fuzz target for the engine alone: scan_image on small images
// of 0 to 5 channels, window sides 1 to 9 (the even ones must be refused
// before anything is written) and any s, against the slow direct reference of
// the engine tests and against the previous engine (tests/previous_engine),
// bit for bit. Wide images (up to 702 columns, at most 3 output rows) reach the strip
// borders, and rare large masks (TABLE_MASK to TABLE_MASK + 6, where deep
// pruning keeps a window's table) reach that scan, rare images at mask 15
// (with s 4 to 8 for half of them) bounds by row and the candidate passes
// (s 7 and 8); all three are
// compared with the previous engine only, as the direct reference would take
// too long there.
// Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, so a read or write outside the image, the
// outputs or the scratch stops the run as well.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine.h"
#include "fuzz_values.h"
#include "image_scan.h"
#include "direct_reference.h"
#include "previous_engine/engine.h"

using namespace vecspan_engine;

namespace {

struct scan_case {
  std::int32_t rows, cols, channels, mask, s;
  bool want_direction;
};

[[noreturn]] void fail(const scan_case& c, const char* what, long long at = -1) {
  std::fprintf(stderr,
               "engine_fuzzer: %s (element %lld) for rows %d, cols %d, channels %d, mask %d, "
               "s %d, want_direction %d\n",
               what, at, c.rows, c.cols, c.channels, c.mask, c.s, c.want_direction ? 1 : 0);
  std::abort();
}

std::int32_t pick_s(FuzzedDataProvider& in) {
  static const std::int32_t COUNTS[] = {std::numeric_limits<std::int32_t>::min(), -2, -1, 0, 1,
                                        2, 3, 4, 5, 10, 40, 41, 80,
                                        std::numeric_limits<std::int32_t>::max()};
  if (in.ConsumeBool()) return in.ConsumeIntegral<std::int32_t>();
  return COUNTS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(COUNTS) - 1)];
}

// Pixels of one kind per image: raw and special values everywhere, levels
// only (ties), bytes, or levels with a few specials among them.
void fill(FuzzedDataProvider& in, std::vector<double>& image) {
  const int kind = in.ConsumeIntegralInRange<int>(0, 3);
  for (double& x : image) {
    switch (kind) {
      case 0: x = fuzz_values::any(in); break;
      case 1: x = fuzz_values::level(in); break;
      case 2: x = in.ConsumeIntegral<std::uint8_t>(); break;
      default:
        x = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? fuzz_values::special(in)
                                                      : fuzz_values::level(in);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  scan_case c;
  c.rows = in.ConsumeIntegralInRange<std::int32_t>(0, 12);
  c.cols = in.ConsumeIntegralInRange<std::int32_t>(0, 12);
  c.channels = in.ConsumeIntegralInRange<std::int32_t>(0, 5);
  c.mask = in.ConsumeIntegralInRange<std::int32_t>(1, 9);
  c.s = pick_s(in);
  c.want_direction = in.ConsumeBool();
  // Read after the rest, so that the seeds keep their meaning; rare, as these
  // are slow beside the small images.
  const bool wide = in.ConsumeIntegralInRange<int>(0, 63) == 63;  // 0 once the input is used up
  if (wide) {
    c.cols += in.ConsumeIntegralInRange<std::int32_t>(500, 690);
    c.rows = std::min(c.rows, c.mask + 2);
  }
  // Rarer still, and one output row of at most two pixels with at most 120
  // passes: the previous engine builds a table of up to 593,000 distances
  // per row there, so each such input costs as much as thousands of small
  // ones (and their mutations stay large).
  const bool large = !wide && in.ConsumeIntegralInRange<int>(0, 1023) == 1023;
  if (large) {
    c.mask = TABLE_MASK + 2 * (c.mask % 4);
    c.rows = c.mask;
    c.cols = c.mask + c.cols % 2;
    c.s = std::min(c.s, 120);
  }
  // Mask 15, where the candidate passes run (scan_plan.h, takes_candidates),
  // on a few image rows and columns of windows: they take a window's passes
  // from the second row of windows on.
  const bool candidates = !wide && !large && in.ConsumeIntegralInRange<int>(0, 127) == 127;
  if (candidates) {
    c.mask = CANDIDATES_MASK;
    c.rows = c.mask + 1 + c.rows % 6;
    c.cols = c.mask + c.cols % 8;
    // Half of them at 4 to 8 passes: bounds by row to 6, then candidates.
    if (c.s % 2 == 0) c.s = CANDIDATES_FIRST_PASSES + static_cast<std::int32_t>(static_cast<std::uint32_t>(c.s) % 5);
  }

  const std::size_t plane = static_cast<std::size_t>(c.rows) * c.cols;
  // Exactly sized blocks, so that the sanitizer sees any step past an end.
  std::vector<double> image(plane * c.channels);
  fill(in, image);
  std::vector<double> magnitude(plane, 0.0);
  std::vector<double> direction(c.want_direction ? plane : 0, 0.0);
  const std::vector<double> image_before = image;

  try {
    scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, c.s, c.want_direction,
               magnitude.data(), c.want_direction ? direction.data() : nullptr);
  } catch (const scan_argument_error&) {
    if (c.mask % 2 != 0) fail(c, "odd mask refused");
    const std::vector<double> zeros(plane, 0.0);
    if (reference::first_difference(magnitude, zeros) >= 0) fail(c, "refused but wrote");
    if (c.want_direction && reference::first_difference(direction, zeros) >= 0)
      fail(c, "refused but wrote a direction");
    return 0;
  }
  if (c.mask % 2 == 0) fail(c, "even mask accepted");
  if (reference::first_difference(image, image_before) >= 0) fail(c, "image changed");

  std::vector<double> previous_magnitude(plane, 0.0), previous_direction(plane, 0.0);
  previous_engine::scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, c.s, true,
                              previous_magnitude.data(), previous_direction.data());
  if (const long long at = reference::first_difference(magnitude, previous_magnitude); at >= 0)
    fail(c, "magnitude differs from the previous engine", at);
  if (c.want_direction)
    if (const long long at = reference::first_difference(direction, previous_direction); at >= 0)
      fail(c, "direction differs from the previous engine", at);
  if (wide || large || candidates) return 0;

  const reference::Result expected =
      direct_reference_scan(image, c.rows, c.cols, c.channels, c.mask, c.s);
  if (const long long at = reference::first_difference(magnitude, expected.magnitude); at >= 0)
    fail(c, "magnitude differs from the reference", at);
  if (c.want_direction)
    if (const long long at = reference::first_difference(direction, expected.direction); at >= 0)
      fail(c, "direction differs from the reference", at);
  return 0;
}
