// The scan against the previous engine (the straightforward scan: a full table
// build at every row start, the slide elsewhere, the passes over the table),
// bit for bit, on the shapes where keeping distances across image rows and
// strips could go wrong: rings that wrap many times, strip borders, images
// narrower or shorter than a window, large masks. The direct reference checks
// the previous engine on small images (scan_test.cpp), and the scan too.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "image_scan.h"
#include "previous_engine/engine.h"
#include "reference.h"

using namespace vecspan_engine;

using reference::first_difference;

namespace {

constexpr int INT_MAX_32 = std::numeric_limits<std::int32_t>::max();
constexpr reference::Values KINDS[] = {
    reference::Values::uint8,    reference::Values::few_levels, reference::Values::signed_small,
    reference::Values::with_nan, reference::Values::huge,       reference::Values::denormal,
    reference::Values::constant, reference::Values::near_ties, reference::Values::outliers};

struct Case {
  int mask, rows, cols, channels;
  reference::Values kind;
  std::vector<int> passes;
};

std::string describe(const Case& c, int s) {
  return "mask " + std::to_string(c.mask) + ", " + std::to_string(c.rows) + " x " +
         std::to_string(c.cols) + " x " + std::to_string(c.channels) + ", " +
         reference::name(c.kind) + ", s " + std::to_string(s);
}

// Both outputs and the one-output call of the scan, against the previous engine.
void expect_same_as_previous(const Case& c, std::mt19937& rng) {
  const std::size_t plane = std::size_t(c.rows) * std::size_t(c.cols);
  const auto image = reference::random_image(rng, plane * std::size_t(c.channels), c.kind);
  for (int s : c.passes) {
    SCOPED_TRACE(describe(c, s));
    std::vector<double> magnitude(plane, 0.0), direction(plane, 0.0), alone(plane, 0.0);
    std::vector<double> want_magnitude(plane, 0.0), want_direction(plane, 0.0);
    scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, s, true, magnitude.data(),
               direction.data());
    scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, s, false, alone.data(), nullptr);
    previous_engine::scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, s, true,
                                want_magnitude.data(), want_direction.data());
    ASSERT_EQ(first_difference(magnitude, want_magnitude), -1) << describe(c, s);
    ASSERT_EQ(first_difference(direction, want_direction), -1) << describe(c, s);
    ASSERT_EQ(first_difference(alone, magnitude), -1) << "one output differs from two";
  }
}

std::vector<int> all_passes(int mask) {
  const int n = mask * mask;
  return {-3, 0, 1, 2, 3, n / 2, n / 2 + 1, INT_MAX_32};
}

TEST(ScanAgainstPreviousEngine, EveryChannelCountAndValueKindOnSmallImages) {
  std::mt19937 rng(11);
  for (int mask = 1; mask <= 11; mask += 2)
    for (int channels = 0; channels <= 5; ++channels)
      for (reference::Values kind : KINDS)
        for (const auto& size : {std::pair{mask + 3, mask + 6}, {mask - 1, mask + 2}, {0, 4}})
          expect_same_as_previous({mask, size.first, size.second, channels, kind, all_passes(mask)},
                                  rng);
}

// Several strips (the last one narrower) and rings that wrap: every mask up
// to 11 over two strips and a bit, the small ones over more than two windows'
// rows, and some thousand columns. Larger masks keep fewer rows and passes,
// to keep the test quick under valgrind.
TEST(ScanAgainstPreviousEngine, AcrossStripBordersAndRingWraps) {
  std::mt19937 rng(12);
  std::size_t turn = 0;
  for (int mask = 1; mask <= 11; mask += 2) {
    const int strip = strip_columns(1 << 20, mask);
    for (int channels : {1, 3}) {
      const reference::Values kind = KINDS[turn++ % std::size(KINDS)];
      const bool small = mask <= 5;
      expect_same_as_previous({mask, small ? 2 * mask + 3 : mask + 2, 2 * strip + mask + 4,
                               channels, kind,
                               small ? std::vector<int>{0, 1, 3, INT_MAX_32} : std::vector<int>{0, 2}},
                              rng);
    }
  }
  expect_same_as_previous({3, 5, 3001, 2, reference::Values::few_levels, {0, 2}}, rng);
  expect_same_as_previous({5, 9, 2000, 3, reference::Values::uint8, {1}}, rng);
}

// Deep pruning at large masks keeps a window's table instead
// (keeps_window_table): both kinds of scan at the masks around the switch,
// every value kind, and channel counts on either side of its rule, on images
// with two row starts and several slides.
TEST(ScanAgainstPreviousEngine, WindowTableAtLargeMasks) {
  std::mt19937 rng(14);
  std::size_t turn = 0;
  for (int mask : {TABLE_MASK, 33})
    for (int channels : {0, 1, 3}) {
      const reference::Values kind = KINDS[turn++ % std::size(KINDS)];
      expect_same_as_previous({mask, mask + 1, mask + 3, channels, kind,
                               {0, 3, 49, 50, 100, mask * mask / 2, INT_MAX_32}},
                              rng);
    }
}

// Passes over bound distances (bounds_at_passes) reach beyond the masks of the
// sweep above: its last masks, with few passes and one more, on values with
// many equal pairs, where rows compete.
TEST(ScanAgainstPreviousEngine, BoundsWithPassesUpToTheirLastMask) {
  std::mt19937 rng(15);
  for (int mask : {13, 15})
    for (int channels : {2, 3})
      for (reference::Values kind :
           {reference::Values::few_levels, reference::Values::uint8, reference::Values::near_ties})
        expect_same_as_previous({mask, mask + 3, mask + 6, channels, kind, {1, 2, 3, 4}}, rng);
}

// Beyond those passes each image row's kept rows hold bounds or exact
// distances by the misses of the last output row (bounds_by_row), so that a
// window can hold both, and the memo of exact distances carries them from
// window to window until a kept row is refilled: bands of random values (few
// misses: bounds) and of few levels (many: exact), and the other way round,
// each band a few rows high so that windows straddle them, over two strips.
TEST(ScanAgainstPreviousEngine, WindowsOverBoundsAndExactRows) {
  std::mt19937 rng(16);
  for (int mask : {5, 7, 9}) {
    const int rows = 8 * mask, cols = strip_columns(1 << 20, mask) + mask + 5, channels = 3;
    const std::size_t plane = std::size_t(rows) * std::size_t(cols);
    const auto noise = reference::random_image(rng, plane * channels, reference::Values::uint8);
    const auto levels = reference::random_image(rng, plane * channels, reference::Values::few_levels);
    for (int band : {mask / 2 + 1, 2 * mask}) {
      std::vector<double> image(noise);
      for (std::size_t k = 0; k < image.size(); ++k)
        if ((k % std::size_t(rows)) / std::size_t(band) % 2 == 1) image[k] = levels[k];
      for (int s = 1; s <= 6; ++s) {
        SCOPED_TRACE("mask " + std::to_string(mask) + ", bands of " + std::to_string(band) +
                     " rows, s " + std::to_string(s));
        std::vector<double> magnitude(plane, 0.0), direction(plane, 0.0);
        std::vector<double> want_magnitude(plane, 0.0), want_direction(plane, 0.0);
        scan_image(image.data(), rows, cols, channels, mask, s, true, magnitude.data(),
                   direction.data());
        previous_engine::scan_image(image.data(), rows, cols, channels, mask, s, true,
                                    want_magnitude.data(), want_direction.data());
        ASSERT_EQ(first_difference(magnitude, want_magnitude), -1);
        ASSERT_EQ(first_difference(direction, want_direction), -1);
      }
    }
  }
}

TEST(ScanAgainstPreviousEngine, LargeMasksOnSmallImages) {
  std::mt19937 rng(13);
  expect_same_as_previous({25, 28, 33, 3, reference::Values::few_levels, {0, 5, INT_MAX_32}}, rng);
  expect_same_as_previous({25, 24, 40, 1, reference::Values::uint8, {0}}, rng);
  expect_same_as_previous({51, 53, 55, 1, reference::Values::with_nan, {0, 2}}, rng);
}

}  // namespace
