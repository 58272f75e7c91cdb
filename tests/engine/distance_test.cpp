/*
 * Holds vector_distance and vector_norm to exact bits: the stored constants, chosen edge cases,
 * results computed elsewhere, and random vectors against reference::distance. Distances are taken
 * through distance_of, which works out both norms first, as vector_distance expects them from its
 * caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vector_distance.h"
#include "reference.h"

using namespace vecspan_engine;

using reference::bits;

namespace {

// The channel count comes from x alone, so y must hold at least as many values.
double distance_of(const std::vector<double>& x, const std::vector<double>& y) {
  const auto channels = static_cast<std::int32_t>(x.size());
  return vector_distance(x.data(), y.data(), vector_norm(x.data(), channels),
                         vector_norm(y.data(), channels), channels);
}

TEST(Constants, StoredFromTheirBitPatterns) {
  EXPECT_EQ(bits(MAX_VECTOR_DISTANCE), 0x407B9AC46D6FF45Eu);
  EXPECT_EQ(bits(ANGLE_SCALE), 0x3FE45F306DC9C880u);
  // Neither is the value that a plain computation would give.
  EXPECT_NE(bits(MAX_VECTOR_DISTANCE), bits(255.0 * std::sqrt(3.0)));
  EXPECT_NE(bits(ANGLE_SCALE), bits(2.0 / std::acos(-1.0)));
}

TEST(VectorDistance, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    std::vector<double> x, y;
    double expected;
  };
  // Expected values stay in the form 1 - (1 - t), since subtracting from 1 rounds and plain t can
  // differ in its last bits. A zero dot product leaves only the Euclidean part, so zero vectors
  // never reach 0 / 0. For {1, 1, 1} and {2, 2, 2} the norms multiply to just under 6, the cosine
  // exceeds 1 and acos gives NaN. For -10 and 20 the angle is pi, its factor about -1, and the
  // distance about 1.93.
  const Case cases[] = {
      {"identical", {7, 8, 9}, {7, 8, 9}, 0.0},
      {"two zero vectors", {0, 0, 0}, {0, 0, 0}, 0.0},
      {"no channels", {}, {}, 0.0},
      {"black against white", {0, 0, 0}, {255, 255, 255}, 1.0},
      {"zero against non-zero", {0, 0, 0}, {3, 4, 0}, 1.0 - (1.0 - 5.0 / MAX_VECTOR_DISTANCE)},
      {"orthogonal, no shared channel",
       {255, 0, 0}, {0, 255, 0},
       1.0 - (1.0 - std::sqrt(2.0 * 255 * 255) / MAX_VECTOR_DISTANCE)},
      {"parallel with ratio exactly 1",
       {1, 2, 3}, {2, 4, 6}, 1.0 - (1.0 - std::sqrt(14.0) / MAX_VECTOR_DISTANCE)},
      {"parallel with ratio one ulp above 1", {1, 1, 1}, {2, 2, 2}, nan},
      {"one channel, same sign", {10}, {250}, 1.0 - (1.0 - 240.0 / MAX_VECTOR_DISTANCE)},
      {"one channel, opposite signs",
       {-10}, {20}, 1.0 - (1.0 - pi * ANGLE_SCALE) * (1.0 - 30.0 / MAX_VECTOR_DISTANCE)},
      {"NaN component", {1, nan, 3}, {1, 2, 3}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double d = distance_of(c.x, c.y);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(d)) << d;
    } else {
      // Comparing bits also tells 0.0 from -0.0, which == would not.
      EXPECT_EQ(bits(d), bits(c.expected)) << d << " vs " << c.expected;
    }
    // Covers the NaN cases too: swapping the vectors must give the same NaN bits.
    EXPECT_EQ(bits(distance_of(c.y, c.x)), bits(d)) << "not symmetric";
  }
  // Nearly orthogonal with a non-zero dot product: the angle counts, close to 1.
  const double skew = distance_of({255, 1, 0}, {0, 255, 1});
  // The cosine is about 0.004, so the angle factor is near 0.0025 and the distance near 0.9995.
  // Treated as having no angle, the pair would give only about 0.81.
  EXPECT_GT(skew, 0.99);
  EXPECT_LT(skew, 1.0);
}

TEST(VectorDistance, GoldenBitsFromSeparatelyRoundedArithmetic) {
  // Computed outside C++ (Python floats: every operation rounded on its own,
  // glibc's acos), so a compiler that fused or reordered operations in both
  // the engine and the reference would still be caught here.
  struct Case {
    std::vector<double> x, y;
    std::uint64_t norm_x, distance;
  };
  const Case cases[] = {
      {{0.1, 0.2, 0.3}, {0.7, 0.11, 0.13}, 0x3FD7F254DAB9CC3Bu, 0x3FE5AD1D7977599Du},
      {{12.5, 200.25, 3.0}, {255.0, 17.0, 99.0}, 0x406915309EA79CC8u, 0x3FEF49B73B4EAC5Eu},
      {{1.1}, {3.3}, 0x3FF199999999999Au, 0x3F7467056B8A2900u},
      {{0.3, 0.6, 0.9, 1.2, 1.5}, {1.7, 0.2, 0.4, 0.8, 2.9}, 0x4001CC8329668782u,
       0x3FD9877DE0CC339Au},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x.size() << " channels, x[0] " << c.x[0]);
    // The norm is checked on its own, so a failure shows whether the norm or a later step went
    // wrong.
    EXPECT_EQ(bits(vector_norm(c.x.data(), std::int32_t(c.x.size()))), c.norm_x);
    EXPECT_EQ(bits(distance_of(c.x, c.y)), c.distance);
  }
}

TEST(VectorDistance, MatchesTheDirectFormulaAndIsSymmetricOnRandomVectors) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  // Starts at 0 channels, where both vectors are empty.
  for (int channels = 0; channels <= 6; ++channels) {
    for (int trial = 0; trial < 500; ++trial) {
      std::vector<double> x(channels), y(channels);
      for (double& v : x) v = value(rng);
      // Trials 0, 3, 6 and so on pair a fractional x with a whole-numbered y.
      for (double& v : y) v = trial % 3 == 0 ? std::round(value(rng)) : value(rng);
      SCOPED_TRACE(::testing::Message() << "channels " << channels << " trial " << trial);
      const double d = distance_of(x, y);
      const double expected = reference::distance(x, y);
      // Finite vectors can still give NaN when rounding lifts the cosine above 1, so NaN is an
      // accepted result if the reference has it too.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(d));
      } else {
        EXPECT_EQ(bits(d), bits(expected));
      }
      EXPECT_EQ(bits(distance_of(y, x)), bits(d));
    }
  }
}

}  // namespace
