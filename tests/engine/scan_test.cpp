#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "engine.h"
#include "image_scan.h"
#include "vector_distance.h"
#include "reference.h"

using namespace vecspan_engine;

using reference::bits;
using reference::first_difference;

namespace {

constexpr int INT_MAX_32 = std::numeric_limits<std::int32_t>::max();

struct Output {
  std::vector<double> magnitude, direction;
};

// Rows and cols must not be negative here: they size the buffers before scan_image gets a chance
// to refuse them.
Output run(const std::vector<double>& image, int rows, int cols, int channels, int mask, int s) {
  Output out{std::vector<double>(std::size_t(rows) * cols, 0.0),
             std::vector<double>(std::size_t(rows) * cols, 0.0)};
  scan_image(image.data(), rows, cols, channels, mask, s, true, out.magnitude.data(),
             out.direction.data());
  return out;
}

// The false flag goes with the null direction pointer. Comparing the result with run's shows that
// leaving the direction out does not alter the magnitude.
std::vector<double> magnitude_only(const std::vector<double>& image, int rows, int cols,
                                   int channels, int mask, int s) {
  std::vector<double> magnitude(std::size_t(rows) * cols, 0.0);
  scan_image(image.data(), rows, cols, channels, mask, s, false, magnitude.data(), nullptr);
  return magnitude;
}

TEST(ScanImage, EqualsTheDirectReferenceBitForBit) {
  std::mt19937 rng(2026);
  const reference::Values kinds[] = {
      reference::Values::uint8,    reference::Values::few_levels, reference::Values::signed_small,
      reference::Values::with_nan, reference::Values::huge,       reference::Values::denormal,
      reference::Values::constant, reference::Values::near_ties, reference::Values::outliers};
  struct Size {
    int rows, cols;
  };
  for (int mask : {1, 3, 5, 7, 9}) {
    const int n = mask * mask;
    // In order: several windows in both directions, exactly one window, one row too few for any
    // window, and two empty images. The last three must leave the output zero, as the reference
    // does by returning early.
    const Size sizes[] = {{mask + 3, mask + 4}, {mask, mask}, {mask - 1, mask + 2}, {0, 5}, {6, 0}};
    for (int channels = 0; channels <= 5; ++channels) {
      for (auto kind : kinds) {
        for (const Size& size : sizes) {
          if (size.rows < 0) continue;
          // Drawn once for all values of s, so the skip below takes nothing from rng and the later
          // images stay the same.
          const auto image = reference::random_image(
              rng, std::size_t(size.rows) * size.cols * channels, kind);
          // Values up to 0 run no pass. Each pass sets one pair aside, so for mask 3 (n = 9) s = 4
          // already leaves a single vector: magnitude -1, direction still that of the last pair
          // found. The largest s checks that the passes end early.
          for (int s : {-3, 0, 1, 2, n / 2, n / 2 + 1, INT_MAX_32}) {
            if (mask > 5 && channels > 3 && s > 2 && s != INT_MAX_32) continue;  // keeps it quick
            SCOPED_TRACE(::testing::Message()
                         << "mask " << mask << " channels " << channels << " values "
                         << reference::name(kind) << " size " << size.rows << "x" << size.cols
                         << " s " << s);
            const Output got = run(image, size.rows, size.cols, channels, mask, s);
            const reference::Result want =
                reference::scan(image, size.rows, size.cols, channels, mask, s);
            ASSERT_EQ(first_difference(got.magnitude, want.magnitude), -1);
            ASSERT_EQ(first_difference(got.direction, want.direction), -1);
            ASSERT_EQ(first_difference(
                          magnitude_only(image, size.rows, size.cols, channels, mask, s),
                          got.magnitude),
                      -1)
                << "one output differs from two";
          }
        }
      }
    }
  }
}

// Huge, infinite and NaN values among a few levels, where kept rows hold
// bounds: a bound can rank a pair far from where its exact distance falls
// (+Inf against -1e25 for huge vectors at an obtuse angle), so each pass must
// still take its pair among the vectors left, and a pair at -1 or below is no
// pair. Masks 5 to 15 and s up to 6, where passes run over bounds
// (bounds_at_passes, then bounds_by_row), and 1 and 2 channels beside 3.
TEST(ScanImage, ExtremeValuesAmongLevelsEqualTheDirectReference) {
  std::mt19937 rng(26);
  for (int mask = 5; mask <= 15; mask += 2) {
    for (int channels = 1; channels <= 3; ++channels) {
      const int images = mask <= 7 ? 60 : mask == 9 ? 20 : 8;
      for (int image_number = 0; image_number < images; ++image_number) {
        const int rows = mask + 2 + image_number % 3, cols = mask + 4 - image_number % 2;
        const auto image = reference::random_image(rng, std::size_t(rows) * cols * channels,
                                                   reference::Values::extremes);
        for (int s = 0; s <= 6; ++s) {
          SCOPED_TRACE(::testing::Message() << "mask " << mask << " channels " << channels
                                            << " image " << image_number << " s " << s);
          const Output got = run(image, rows, cols, channels, mask, s);
          const reference::Result want = reference::scan(image, rows, cols, channels, mask, s);
          ASSERT_EQ(first_difference(got.magnitude, want.magnitude), -1);
          ASSERT_EQ(first_difference(got.direction, want.direction), -1);
        }
      }
    }
  }
}

// Two pairs of 8-bit vectors whose distances differ by about 4e-12, less than
// the error of the arc cosine estimate that bounds build on (2^-31.7 of the
// angle): without its margin, the farther pair's bound falls below the nearer
// pair's distance and the window would take the nearer pair. The rest of the
// window is grey, nearer to both. What makes the margin-0 control fail since
// every kept row of a window holds bounds (no exact entry among them to break
// a tie the other way).
TEST(ScanImage, PairsCloserThanTheEstimatesErrorKeepTheirOrder) {
  struct Case {
    double near_p[3], near_q[3], far_p[3], far_q[3];
  };
  const Case cases[] = {
      {{154, 5, 158}, {122, 85, 46}, {53, 66, 64}, {190, 21, 138}},
      {{226, 126, 108}, {14, 143, 104}, {38, 190, 145}, {145, 105, 7}}};
  for (const Case& c : cases) {
    const double* vectors[] = {c.near_p, c.near_q, c.far_p, c.far_q};
    std::vector<double> window(27, 128.0);  // 3 x 3 x 3, vector m at row m % 3, column m / 3
    for (int m = 0; m < 4; ++m)
      for (int k = 0; k < 3; ++k) window[m % 3 + (m / 3) * 3 + k * 9] = vectors[m][k];
    for (int s : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "near pair " << c.near_p[0] << " s " << s);
      const Output got = run(window, 3, 3, 3, 3, s);
      const reference::Result want = reference::scan(window, 3, 3, 3, 3, s);
      ASSERT_EQ(first_difference(got.magnitude, want.magnitude), -1);
      ASSERT_EQ(first_difference(got.direction, want.direction), -1);
    }
  }
}

// One channel, where the extremes decide a window before its distances are
// folded or even computed: 8-bit values with a few scattered negative ones
// (a window holding one and a positive value falls back to its distances),
// from one in a thousand pixels (rows whose first fallback comes late, after
// later rows entered without distances) to one in five (fallbacks next to
// windows decided, and rows that go over the distances, or take the extremes
// after the fold, from their first window), over one strip and over two. A
// row's distances filled late, or the fold started at the wrong window, give
// another pair.
TEST(ScanImage, OneChannelWindowsTheExtremesLeaveTakeTheirDistances) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Mask {
    int mask, two_strips;  // columns a little wider than one strip
  };
  for (const Mask& m : {Mask{3, 530}, Mask{5, 460}, Mask{7, 170}, Mask{9, 90}}) {
    const int mask = m.mask;
    for (double negative : {0.001, 0.01, 0.2}) {
      for (int cols : {mask + 12, m.two_strips}) {
        const int rows = mask + 10;
        std::vector<double> image(std::size_t(rows) * cols);
        for (double& x : image) x = unit(rng) < negative ? -byte(rng) - 1.0 : byte(rng);
        for (int s : {0, 1, 2, 3, 4}) {
          SCOPED_TRACE(::testing::Message() << "mask " << mask << " negative " << negative
                                            << " cols " << cols << " s " << s);
          const Output got = run(image, rows, cols, 1, mask, s);
          const reference::Result want = reference::scan(image, rows, cols, 1, mask, s);
          ASSERT_EQ(first_difference(got.magnitude, want.magnitude), -1);
          ASSERT_EQ(first_difference(got.direction, want.direction), -1);
        }
      }
    }
  }
}

// The window in which the fuzzer found a pass taking its pair through a
// vector set aside: pass 1 sets aside vectors 0 and 22 (every pair at +Inf
// holds 22, whose second channel's square overflows), then the bounds name
// (1, 8), whose exact distance is -3.2e25; every row set aside reached that,
// and row 22 gave a vertical pair at +Inf.
TEST(ScanImage, APassNeverTakesAVectorSetAside) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> window = {
      -595821443.5137261, -4.720608249957058e+37, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100, 0,
      0, 100, 100, 0, 100, 0, 0, 0,
      1, -100, 100, -100, -100, -100, 0, 128, 2147483647, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      1.9035155759439155e+185, 0, 1,
      -100, 255, -100, -100, -100, 200, 2.5673475286546715e-289, -100, 0, 0, 0, 0, 0, 0, 0, 1,
      -inf, nan, 0, 1, 1, 0, 1, 1, 1};
  struct Case {
    int s;
    double magnitude, direction;
  };
  const Case cases[] = {{0, inf, std::atan(1.0 / 2.0)},
                        {1, 5.933041517452182e+19, -0.24497866312686414},
                        {2, 4862157.8889245857, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s " << c.s);
    const Output out = run(window, 5, 5, 3, 5, c.s);
    EXPECT_EQ(bits(out.magnitude[12]), bits(c.magnitude));
    EXPECT_EQ(bits(out.direction[12]), bits(c.direction));
  }
}

TEST(ScanImage, BorderStaysZeroAndOnlyTheInteriorIsWritten) {
  // NaN images make every computed pixel -1, so the written pixels are visible.
  const std::vector<double> image(5 * 5, std::numeric_limits<double>::quiet_NaN());
  const Output out = run(image, 5, 5, 1, 3, 0);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      SCOPED_TRACE(::testing::Message() << "pixel " << r << "," << c);
      // Mask 3 reaches one pixel to each side, so only rows and columns 1 to 3 have a whole
      // window.
      const bool inside = r >= 1 && r <= 3 && c >= 1 && c <= 3;
      EXPECT_EQ(bits(out.magnitude[r + 5 * c]), bits(inside ? -1.0 : 0.0));
      if (inside) {
        EXPECT_TRUE(std::isnan(out.direction[r + 5 * c])) << "a window without a pair";
      } else {
        EXPECT_EQ(bits(out.direction[r + 5 * c]), bits(0.0));
      }
    }
  }
}

// The one walk over the offsets numbers them as offset_index does, lays their
// rings out back to back and covers ring_rows, which sizes the kept distances.
TEST(EachOffset, AgreesWithOffsetIndexAndRingRows) {
  for (std::int32_t mask : {1, 3, 5, 9}) {
    SCOPED_TRACE(mask);
    std::int64_t count = 0;
    std::size_t rows = 0;
    each_offset(mask, [&](const Offset& offset) {
      // One of each two opposite offsets is enough, as a pair is taken with i < j.
      EXPECT_TRUE(offset.dc > 0 || offset.dr > 0);
      EXPECT_LT(std::abs(offset.dr), mask);
      EXPECT_EQ(offset.index, count);
      EXPECT_EQ(offset.index, offset_index(offset.dc, offset.dr, mask));
      // A row shift of dr fits into the mask at mask - |dr| places: 2 places for mask 3 and dr =
      // -1.
      EXPECT_EQ(offset.ring, mask - std::abs(offset.dr));
      EXPECT_EQ(offset.first_ring_row, rows);
      ++count;
      rows += static_cast<std::size_t>(offset.ring);
    });
    // For mask 3 this is 12: two offsets with dc 0, and five values of dr for each of dc 1 and 2.
    // Mask 1 has no offsets, so both totals must be 0.
    EXPECT_EQ(count, 2 * mask * (mask - 1));
    EXPECT_EQ(rows, ring_rows(mask));
  }
}

TEST(ScanImage, KnownWindows) {
  const double pi = std::acos(-1.0);
  const std::vector<double> flat(5 * 6 * 3, 9.0);
  {
    SCOPED_TRACE("constant image, s 0: pair (0, 1), same column");
    // All distances are 0 and the tie goes to the lowest i, then j. Vector m lies at row m % 3,
    // column m / 3 of the window, so (0, 1) gives atan(1 / 0), which is pi / 2.
    const Output out = run(flat, 5, 6, 3, 3, 0);
    EXPECT_EQ(bits(out.magnitude[2 + 5 * 2]), bits(0.0));
    EXPECT_EQ(bits(out.direction[2 + 5 * 2]), bits(std::atan(std::numeric_limits<double>::infinity())));
    EXPECT_EQ(out.direction[2 + 5 * 2], pi / 2);
  }
  {
    SCOPED_TRACE("constant image, s 1: pair (2, 3)");
    // With 0 and 1 set aside, (2, 3) comes first: row 2, column 0 to row 0, column 1, so atan((0 -
    // 2) / (1 - 0)).
    const Output out = run(flat, 5, 6, 3, 3, 1);
    EXPECT_EQ(bits(out.magnitude[2 + 5 * 2]), bits(0.0));
    EXPECT_EQ(bits(out.direction[2 + 5 * 2]), bits(std::atan(-2.0)));
  }
  {
    SCOPED_TRACE("mask 1: every pixel computed, no pair");
    const Output out = run(flat, 5, 6, 3, 1, 0);
    for (double m : out.magnitude) EXPECT_EQ(m, -1.0);
    for (double d : out.direction) EXPECT_TRUE(std::isnan(d));
  }
  {
    SCOPED_TRACE("zero channels: every distance 0");
    const Output out = run({}, 4, 4, 0, 3, 0);
    EXPECT_EQ(bits(out.magnitude[1 + 4 * 1]), bits(0.0));
    EXPECT_EQ(out.direction[1 + 4 * 1], pi / 2);
  }
  {
    SCOPED_TRACE("black against white, three channels");
    std::vector<double> image(3 * 3 * 3, 0.0);
    for (int k = 0; k < 3; ++k) image[2 + 3 * 2 + 9 * k] = 255.0;  // bottom right is white
    const Output out = run(image, 3, 3, 3, 3, 0);
    // The dot product with black is 0, so the angular factor is 1, and 255 * sqrt(3) is the
    // greatest distance, so the euclidean factor is 0: 1 - 1 * 0 = 1. All eight black pixels tie,
    // and the lowest, 0, wins.
    EXPECT_EQ(out.magnitude[4], 1.0);
    EXPECT_EQ(bits(out.direction[4]), bits(std::atan(2.0 / 2.0)));  // pair (0, 8)
  }
}

TEST(ScanImage, DirectionOfEachPairMadeTheUniqueFarthest) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int i, j;
    double direction;
  };
  // Directions are row step over column step from i to j: (2, 6) goes from row 2, column 0 to row
  // 0, column 2, so -2 / 2 = -1.
  const Case cases[] = {{0, 4, std::atan(1.0)}, {2, 6, std::atan(-1.0)}, {1, 7, 0.0},
                        {2, 3, std::atan(-2.0)}, {0, 1, std::atan(inf)}, {3, 5, std::atan(inf)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pair " << c.i << "," << c.j);
    // 0 against 255 is the only pair at 255/MAX_VECTOR_DISTANCE; all else is nearer.
    std::vector<double> image(9, 100.0);
    image[c.i] = 0.0;
    image[c.j] = 255.0;
    const Output out = run(image, 3, 3, 1, 3, 0);
    // Written as 1 - (1 - x), not x, because the scan rounds in those two steps and the bits must
    // agree.
    EXPECT_EQ(bits(out.magnitude[4]), bits(1.0 - (1.0 - 255.0 / MAX_VECTOR_DISTANCE)));
    EXPECT_EQ(bits(out.direction[4]), bits(c.direction));
  }
}

TEST(ScanImage, HugeSEqualsHalfTheWindow) {
  std::mt19937 rng(5);
  const auto image = reference::random_image(rng, 24 * 20 * 3, reference::Values::few_levels);
  for (int mask : {3, 5}) {
    SCOPED_TRACE(::testing::Message() << "mask " << mask);
    // 4 passes for mask 3 and 12 for mask 5 leave one vector, so further passes have no pair to
    // find.
    const Output half = run(image, 24, 20, 3, mask, mask * mask / 2);
    const Output huge = run(image, 24, 20, 3, mask, INT_MAX_32);
    EXPECT_EQ(first_difference(half.magnitude, huge.magnitude), -1);
    EXPECT_EQ(first_difference(half.direction, huge.direction), -1);
  }
}

TEST(ScanImage, RejectsArgumentsOutsideItsRange) {
  std::vector<double> image(9, 1.0), out(9, 0.0);
  struct Case {
    const char* name;
    int rows, cols, channels, mask;
  };
  // 46341 squared is 2147488281, just above the 32-bit maximum. The last case has a product of 0
  // elements, so rows x cols needs a check of its own.
  const Case cases[] = {
      {"even mask", 3, 3, 1, 2},          {"mask 0", 3, 3, 1, 0},
      {"negative mask", 3, 3, 1, -3},     {"mask whose N overflows", 3, 3, 1, 46341},
      {"negative rows", -3, 3, 1, 3},     {"negative channels", 3, 3, -1, 3},
      {"2^31 elements", 65536, 32768, 1, 3}, {"rows x cols too large, no channels", 65536, 65536, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image holds nine values whatever size is claimed, so the refusal must come before any
    // pixel is read.
    EXPECT_THROW(scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, 0, true, out.data(),
                            out.data()),
                 scan_argument_error);
  }
  for (double v : out) EXPECT_EQ(v, 0.0) << "nothing written before a refusal";
}

TEST(ScanImage, HugeMaskOnASmallImageAllocatesNothing) {
  const std::vector<double> image(5 * 5, 1.0);
  // No window fits, so the scan must return before it asks for scratch, whose size for this mask
  // saturates.
  const Output out = run(image, 5, 5, 1, MAX_MASK, 3);
  for (double m : out.magnitude) EXPECT_EQ(bits(m), bits(0.0));
}

TEST(ScanImage, ScratchThatCannotBeHadIsReportedAndReleased) {
  // mask 1001 needs 8 * 1001^4 bytes, about 8 TB, for its table.
  const int side = 1001;
  const std::vector<double> image(std::size_t(side) * side, 0.0);
  std::vector<double> magnitude(image.size(), 0.0);
  EXPECT_THROW(scan_image(image.data(), side, side, 1, side, 0, false, magnitude.data(), nullptr),
               std::bad_alloc);
  // The single window's centre must not have been written before the throw.
  for (double m : magnitude) ASSERT_EQ(bits(m), bits(0.0));
  // The next call works.
  const Output out = run(std::vector<double>(9, 1.0), 3, 3, 1, 3, 0);
  EXPECT_EQ(out.magnitude[4], 0.0);
}

}  // namespace

namespace {

// The exact figure is checked against the heap by bench/scratch_memory; here,
// that it never wraps around: from the largest masks on it grows like
// 8 * mask^4 bytes and saturates rather than overflowing.
TEST(ScanScratchBytes, NothingWithoutPixelsAndNoWrapUpToTheLargestMask) {
  EXPECT_EQ(scan_scratch_bytes(2, 10, 3, 3), 0u);
  EXPECT_EQ(scan_scratch_bytes(0, 0, 0, 1), 0u);
  // Without channels there is still a window to compute, so scratch is needed.
  EXPECT_GT(scan_scratch_bytes(3, 3, 0, 3), 0u);
  for (int mask : {1001, 4001, 20001, 46337, MAX_MASK}) {
    SCOPED_TRACE(::testing::Message() << "mask " << mask);
    const std::uint64_t bytes = scan_scratch_bytes(mask, mask, 1, mask);
    // Starting from 8.0 keeps the whole product in double, where mask^4 cannot overflow an
    // integer.
    const double quartic = 8.0 * mask * double(mask) * mask * mask;
    // A saturated count can lie below the true figure: 8 * 46337^4 is about 3.7e19, while 64 bits
    // end near 1.8e19.
    if (bytes != std::numeric_limits<std::uint64_t>::max()) {
      EXPECT_GE(double(bytes), quartic);
    }
    // A count that had wrapped around could fall below that of a smaller mask.
    EXPECT_GE(bytes, scan_scratch_bytes(mask, mask, 1, 1001));
  }
  EXPECT_EQ(scan_scratch_bytes(MAX_MASK, MAX_MASK, 1, MAX_MASK),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
