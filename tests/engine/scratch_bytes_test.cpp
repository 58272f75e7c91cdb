// scan_scratch_bytes against the heap that scan_image really takes: this
// program counts every operator new (counting_heap), so it is a program of
// its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "counting_heap.h"
#include "engine.h"
#include "image_scan.h"

using namespace vecspan_engine;

namespace {

// The most heap that one scan_image call held beyond what was live before it.
std::uint64_t peak_of_call(std::int32_t rows, std::int32_t cols, std::int32_t channels,
                           std::int32_t mask, std::int32_t s) {
  const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  std::vector<double> image(plane * static_cast<std::size_t>(channels), 7.0);
  std::vector<double> magnitude(plane), direction(plane);
  const std::size_t before = counting_heap::live_bytes();
  counting_heap::restart_peak();
  scan_image(image.data(), rows, cols, channels, mask, s, true, magnitude.data(),
             direction.data());
  EXPECT_EQ(counting_heap::live_bytes(), before) << "scratch left behind";
  return counting_heap::peak_bytes() - before;
}

TEST(ScanScratchBytes, IsThePeakHeapOfTheCall) {
  for (std::int32_t mask : {1, 3, 5, 9, 15}) {
    for (std::int32_t channels : {0, 1, 3, 7}) {
      // Too small for a window, exactly one window, several rows of them.
      const std::int32_t shapes[][2] = {{mask - 1, mask + 2}, {mask + 2, mask - 1},
                                        {mask, mask}, {mask + 3, mask + 5}};
      for (const auto& shape : shapes) {
        for (std::int32_t s : {0, 2}) {
          SCOPED_TRACE(::testing::Message() << shape[0] << " x " << shape[1] << " x "
                                            << channels << ", mask " << mask << ", s " << s);
          EXPECT_EQ(scan_scratch_bytes(shape[0], shape[1], channels, mask),
                    peak_of_call(shape[0], shape[1], channels, mask, s));
        }
      }
    }
  }
}

// Every odd mask up to the largest, each on the smallest image that it
// scans: an overflow anywhere would show as a size smaller than the one
// before it. The masks near the largest need more than 2^64 - 1 bytes.
TEST(ScanScratchBytes, GrowsWithTheMaskAndSaturates) {
  constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t previous = 0;
  std::int32_t first_saturated = 0;
  for (std::int32_t mask = 1; mask <= MAX_MASK; mask += 2) {
    const std::uint64_t bytes = scan_scratch_bytes(mask, mask, 1, mask);
    // Past LARGEST_COPIED_MASK the scratch has no room for copied rows.
    if (mask != LARGEST_COPIED_MASK + 2) {
      ASSERT_TRUE(bytes > previous || bytes == SATURATED) << "mask " << mask;
    }
    if (bytes == SATURATED && previous != SATURATED) first_saturated = mask;
    previous = bytes;
  }
  EXPECT_GT(first_saturated, 0) << "no mask saturates";
  EXPECT_EQ(previous, SATURATED);
  EXPECT_EQ(scan_scratch_bytes(1, 2147483647, 1, MAX_MASK), 0u) << "no pixel qualifies";
}

}  // namespace
