// The candidate passes (ScanPlan::candidates, engine/candidate_passes.h)
// against the plan scan_image follows, bit for bit. A window takes its
// passes from candidates only from the second image row of a strip on and
// where the row above leaves a level, so the images have several rows, and
// those of random bytes (stable answers) take most of them; few levels and
// constants (answers of 0: no level), huge values (answers of +-Inf), NaN and
// near ties keep the fallback and the tie rule busy. The wide image crosses
// a strip border at mask 5; bytes at mask 5 and 7 overflow buckets and lists
// now and then.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine.h"
#include "image_scan.h"
#include "reference.h"
#include "scan_plan.h"

using namespace vecspan_engine;

namespace {

struct Output {
  std::vector<double> magnitude, direction;
};

Output run(const std::vector<double>& image, int rows, int cols, int channels,
           const ScanPlan& plan) {
  Output out{std::vector<double>(std::size_t(rows) * cols, 0.0),
             std::vector<double>(std::size_t(rows) * cols, 0.0)};
  scan_with_plan(image.data(), rows, cols, channels, plan, true, out.magnitude.data(),
                 out.direction.data());
  return out;
}

TEST(CandidatePasses, EqualThePlannedScanBitForBit) {
  std::mt19937 rng(4242);
  const reference::Values kinds[] = {
      reference::Values::uint8,     reference::Values::few_levels, reference::Values::signed_small,
      reference::Values::with_nan,  reference::Values::huge,       reference::Values::denormal,
      reference::Values::constant,  reference::Values::near_ties,  reference::Values::outliers,
      reference::Values::extremes};
  struct Case {
    int mask, rows, cols;
  };
  const Case cases[] = {{3, 9, 30},  {5, 12, 40}, {5, 7, 470}, {7, 14, 36},
                        {9, 15, 30}, {15, 19, 34}};
  for (const Case& c : cases) {
    const int n = c.mask * c.mask;
    for (int channels : {1, 2, 3}) {
      for (auto kind : kinds) {
        if (c.cols > 100 && kind != reference::Values::uint8) continue;  // keeps it quick
        const auto image =
            reference::random_image(rng, std::size_t(c.rows) * c.cols * channels, kind);
        for (int s : {1, 2, 3, 4, 6, n / 2, std::numeric_limits<std::int32_t>::max()}) {
          const ScanPlan plan = plan_over_kept_ranks(c.mask, channels, s);
          const Output want = run(image, c.rows, c.cols, channels, plan);
          for (int ranks : {0, 1, 2}) {
            const ScanPlan candidates = candidate_plan(plan, ranks);
            ASSERT_TRUE(candidates.candidates);
            SCOPED_TRACE(::testing::Message()
                         << "mask " << c.mask << " size " << c.rows << "x" << c.cols
                         << " channels " << channels << " values " << reference::name(kind)
                         << " s " << s << " ranks " << ranks);
            const Output got = run(image, c.rows, c.cols, channels, candidates);
            ASSERT_EQ(reference::first_difference(got.magnitude, want.magnitude), -1);
            ASSERT_EQ(reference::first_difference(got.direction, want.direction), -1);
          }
        }
      }
    }
  }
}

// The candidates assume the kept rows hold exact distances: no plan, forced
// or not, takes them with bounds, bounds by row or the memo; at mask 15 the
// plan takes bounds by row where both could run (s 4 to 6), candidates
// beyond.
TEST(CandidatePasses, PlansNeverTakeThemOverBounds) {
  for (int mask = 1; mask <= 51; mask += 2)
    for (int channels = 0; channels <= 4; ++channels)
      for (int s : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(::testing::Message() << "mask " << mask << " channels " << channels << " s " << s);
        const ScanPlan planned = plan_scan(mask, channels, s);
        const ScanPlan forced = candidate_plan(plan_over_kept_ranks(mask, channels, s), 0);
        for (const ScanPlan& plan : {planned, forced})
          if (plan.candidates) {
            EXPECT_FALSE(plan.bounds);
            EXPECT_FALSE(plan.bounds_by_row);
            EXPECT_FALSE(plan.memo);
          }
      }
  for (int s = 4; s <= 8; ++s) {
    const ScanPlan plan = plan_over_kept_ranks(15, 3, s);
    EXPECT_EQ(plan.bounds_by_row, s <= 6) << "s " << s;
    EXPECT_EQ(takes_candidates(15, 3, s), s >= 7) << "s " << s;
  }
}

}  // namespace
