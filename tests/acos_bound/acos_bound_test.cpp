// angle_bound against the C library's acos of this build (glibc natively and
// under qemu, the Windows C runtime under wine), over dense sweeps and the
// cosines where an arc cosine is hardest: near +-1 (the square-root
// singularity), across the branch switch at +-1/2, near 0 down to
// subnormals, outside [-1, 1]; and the distance it gives against the engine's
// exact vector_distance for pairs of every value kind the engine tests use.
//
// Built a second time with a margin too small (VECSPAN_ACOS_BOUND_MARGIN), it
// must fail the bracket and the distance tests, saying so: see CMakeLists.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "acos_bound.h"
#include "reference.h"
#include "vector_distance.h"

namespace {

using namespace vecspan_engine;

std::string hex(double x) {
  std::ostringstream out;
  out << std::hexfloat << x;
  return out.str();
}

// x and its neighbours up to `steps` ulps away on either side.
void add_neighbours(std::vector<double>& out, double x, int steps) {
  double up = x, down = x;
  out.push_back(x);
  for (int k = 0; k < steps; ++k) {
    up = std::nextafter(up, HUGE_VAL);
    down = std::nextafter(down, -HUGE_VAL);
    out.push_back(up);
    out.push_back(down);
  }
}

std::vector<double> hard_cosines() {
  std::vector<double> x;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // A uniform grid of 2^20 + 1 points over [-1, 1], both ends included.
  for (int i = 0; i <= (1 << 20); ++i) x.push_back(-1.0 + i * 0x1p-19);
  // Near +-1: every double within 2^16 ulps, then 1 - 2^-e for every e and
  // their neighbours; and just outside.
  for (int k = 0; k <= (1 << 16); ++k) {
    x.push_back(1.0 - k * 0x1p-53);
    x.push_back(-1.0 + k * 0x1p-53);
  }
  for (int e = 1; e <= 53; ++e) {
    add_neighbours(x, 1.0 - std::ldexp(1.0, -e), 64);
    add_neighbours(x, -1.0 + std::ldexp(1.0, -e), 64);
  }
  add_neighbours(x, 1.0, 8);
  add_neighbours(x, -1.0, 8);
  for (double v : {2.0, 1e300, inf, std::numeric_limits<double>::quiet_NaN()}) {
    x.push_back(v);
    x.push_back(-v);
  }
  // Across the switch of formulas at +-1/2.
  add_neighbours(x, 0.5, 4096);
  add_neighbours(x, -0.5, 4096);
  // Near 0: every power of two down to the smallest subnormal, its
  // neighbours, the subnormals next to 0 and the doubles next to the
  // smallest normal.
  for (int e = 0; e <= 1074; ++e) {
    add_neighbours(x, std::ldexp(1.0, -e), 2);
    add_neighbours(x, -std::ldexp(1.0, -e), 2);
  }
  add_neighbours(x, 0.0, 1000);
  add_neighbours(x, std::numeric_limits<double>::min(), 1000);
  add_neighbours(x, -std::numeric_limits<double>::min(), 1000);
  // Random doubles of [-1, 1] with every exponent alike likely.
  std::mt19937_64 rng(20);
  std::uniform_int_distribution<int> exponent(0, 1074);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (int i = 0; i < (1 << 18); ++i) {
    const double v = std::ldexp(mantissa(rng), -exponent(rng) - 1);
    x.push_back(i % 2 ? v : -v);
  }
  // Cosines of pairs of pixel vectors, as the engine computes them.
  std::mt19937 pixels(3);
  for (int channels = 1; channels <= 5; ++channels)
    for (auto kind :
         {reference::Values::uint8, reference::Values::few_levels, reference::Values::signed_small,
          reference::Values::with_nan, reference::Values::huge, reference::Values::denormal,
          reference::Values::near_ties}) {
      const auto v = reference::random_image(pixels, 2 * 20000 * std::size_t(channels), kind);
      for (std::size_t m = 0; m + 2 * channels <= v.size(); m += 2 * channels) {
        const double* a = v.data() + m;
        const double* b = a + channels;
        double dot = 0.0;
        for (int k = 0; k < channels; ++k) dot += a[k] * b[k];
        x.push_back(dot / (vector_norm(a, channels) * vector_norm(b, channels)));
      }
    }
  return x;
}

// Where the bounds fail, the count and the first such cosine, as one
// failure per kind of fault rather than millions.
struct Faults {
  long long count = 0;
  std::string first;
  // describe() says what the case is; only the first one is described.
  template <class Describe>
  void add(Describe describe) {
    if (count++ == 0) first = describe();
  }
  void report(const char* fault) const {
    if (count > 0) ADD_FAILURE() << count << " cases with " << fault << ", first: " << first;
  }
};

TEST(ArcCosineBound, BracketsTheLibraryAcosOnHardAndDenseCosines) {
  const std::vector<double> cosines = hard_cosines();
  const std::vector<double> positive(cosines.size(), 1.0);
  const std::vector<double> negative(cosines.size(), -1.0);
  std::vector<double> upper(cosines.size()), lower(cosines.size());
  fill_angle_bounds(cosines.data(), positive.data(), std::int32_t(cosines.size()), upper.data());
  fill_angle_bounds(cosines.data(), negative.data(), std::int32_t(cosines.size()), lower.data());

  Faults above, below, nan, lanes;
  double worst_estimate = 0.0;  // relative distance of the estimate from acos
  for (std::size_t i = 0; i < cosines.size(); ++i) {
    const double x = cosines[i];
    const double exact = std::acos(x);
    const double up = angle_bound(x, 1.0);
    const double lo = angle_bound(x, -1.0);
    // The batch (two lanes at a time with SSE2) and the portable code agree.
    if (!(reference::bits(up) == reference::bits(upper[i]) ||
          (std::isnan(up) && std::isnan(upper[i]))) ||
        !(reference::bits(lo) == reference::bits(lower[i]) ||
          (std::isnan(lo) && std::isnan(lower[i]))))
      lanes.add([&] {
        return "x = " + hex(x) + ": " + hex(upper[i]) + " " + hex(lower[i]) + " in the batch, " +
               hex(up) + " " + hex(lo) + " alone";
      });
    if (std::isnan(exact) || std::isnan(up) || std::isnan(lo)) {
      if (!(std::isnan(exact) && std::isnan(up) && std::isnan(lo)))
        nan.add([&] {
          return "x = " + hex(x) + ": acos " + hex(exact) + ", bounds " + hex(lo) + " " + hex(up);
        });
      continue;
    }
    if (up < exact)
      above.add([&] { return "x = " + hex(x) + ": bound " + hex(up) + " < acos " + hex(exact); });
    if (lo > exact)
      below.add([&] { return "x = " + hex(x) + ": bound " + hex(lo) + " > acos " + hex(exact); });
    if (exact > 0.0)
      worst_estimate = std::max(worst_estimate, std::fabs(arc_cosine_estimate(x) - exact) / exact);
  }
  above.report("the upper bound below the C library's arc cosine");
  below.report("the lower bound above the C library's arc cosine");
  nan.report("a NaN on one side only");
  lanes.report("different bits in the batch");
  // The edges the engine relies on: no angle for a cosine of 1, as acos says.
  EXPECT_EQ(reference::bits(std::acos(1.0)), 0u);
  EXPECT_EQ(reference::bits(angle_bound(1.0, 1.0)), 0u);
  EXPECT_EQ(reference::bits(angle_bound(1.0, -1.0)), 0u);
  std::printf("%zu cosines; the estimate within 2^%.2f of acos relative, margin 2^%.0f\n",
              cosines.size(), std::log2(worst_estimate), std::log2(ACOS_BOUND_MARGIN));
}

// The assumption the margin rests on: the C library's acos within
// ACOS_LIBRARY_ULPS of the arc cosine, checked where long double has more
// digits (x86-64 and MinGW: 64 bits; ARM64: 113) against
// atan2(sqrt((1 - x)(1 + x)), x) in long double: 1 - x and 1 + x are exact
// there (or nearly, for tiny x), so nothing cancels near +-1, where MinGW's
// acosl is off by 2^18 ulps of a double.
TEST(ArcCosineBound, LibraryAcosWithinTheUlpsAssumed) {
  if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no wider acosl";
  const std::vector<double> cosines = hard_cosines();
  double worst = 0.0;
  double worst_at = 0.0;
  for (double x : cosines) {
    const double lib = std::acos(x);
    if (std::isnan(lib) || lib == 0.0) continue;
    const long double w = x;
    const long double wide = std::atan2(std::sqrt((1.0L - w) * (1.0L + w)), w);
    const double ulp = std::nextafter(lib, HUGE_VAL) - lib;
    const double ulps = static_cast<double>(std::fabs(static_cast<long double>(lib) - wide) / ulp);
    if (ulps > worst) {
      worst = ulps;
      worst_at = x;
    }
  }
  EXPECT_LE(worst, ACOS_LIBRARY_ULPS) << "at x = " << hex(worst_at);
  std::printf("the C library's acos within %.3f ulps of the arc cosine (at x = %s)\n", worst,
              hex(worst_at).c_str());
}

// The distance of a pair from angle_bound, in the engine's operation order,
// against vector_distance.
struct Split {
  double euclid;
  double cosine;
  bool angled;
  bool identical;
};

Split split(const double* x, const double* y, double norm_x, double norm_y, int channels) {
  double sq = 0.0, dot = 0.0;
  for (int k = 0; k < channels; ++k) {
    const double diff = x[k] - y[k];
    sq += diff * diff;
    dot += x[k] * y[k];
  }
  return {1.0 - std::sqrt(sq) / MAX_VECTOR_DISTANCE, dot / (norm_x * norm_y), dot != 0.0,
          sq == 0.0};
}

double distance_from_angle(double angle, double euclid) {
  return 1.0 - (1.0 - angle * ANGLE_SCALE) * euclid;
}

TEST(DistanceBound, NeverBelowTheEngineDistanceForEveryValueKind) {
  std::mt19937 rng(11);
  Faults below, nan, loose, one_at_a_time;
  long long pairs = 0, negative_euclid = 0;
  for (int channels = 1; channels <= 5; ++channels)
    for (int kind = 0; kind <= int(reference::Values::near_ties) + 1; ++kind) {
      // One kind more than the engine tests': values of either sign beyond 255.
      const bool wide = kind > int(reference::Values::near_ties);
      const std::size_t count = 2 * 30000 * std::size_t(channels);
      std::vector<double> v;
      if (wide) {
        std::uniform_real_distribution<double> value(-1000.0, 1000.0);
        for (std::size_t m = 0; m < count; ++m) v.push_back(value(rng));
      } else {
        v = reference::random_image(rng, count, reference::Values(kind));
      }
      const std::string name = wide ? "wide_signed" : reference::name(reference::Values(kind));
      for (std::size_t m = 0; m + 2 * channels <= v.size(); m += 2 * channels) {
        const double* x = v.data() + m;
        const double* y = x + channels;
        const double norm_x = vector_norm(x, channels), norm_y = vector_norm(y, channels);
        const double exact = vector_distance(x, y, norm_x, norm_y, channels);
        const Split s = split(x, y, norm_x, norm_y, channels);
        // As the engine's batches do it: no angle is the angle 0.
        const double angle = s.angled && !s.identical ? angle_bound(s.cosine, s.euclid) : 0.0;
        const double bound = distance_from_angle(angle, s.euclid);
        ++pairs;
        // The portable code's bound of one pair: the batches' bits (any NaN
        // for a NaN: which operand's NaN an operation passes on is the
        // compiler's choice).
        const double single = vector_distance_bound(x, y, norm_x, norm_y, channels);
        if (std::memcmp(&single, &bound, sizeof bound) != 0 &&
            !(std::isnan(single) && std::isnan(bound)))
          one_at_a_time.add([&] {
            return name + ": vector_distance_bound " + hex(single) + ", the batches' " + hex(bound);
          });
        negative_euclid += s.euclid < 0.0;
        const auto what = [&] {
          std::ostringstream out;
          out << name << ", " << channels << " channels, x = (";
          for (int k = 0; k < channels; ++k) out << (k ? ", " : "") << hex(x[k]);
          out << "), y = (";
          for (int k = 0; k < channels; ++k) out << (k ? ", " : "") << hex(y[k]);
          out << "): bound " << hex(bound) << ", distance " << hex(exact);
          return out.str();
        };
        if (std::isnan(exact) || std::isnan(bound)) {
          if (!(std::isnan(exact) && std::isnan(bound))) nan.add(what);
          continue;
        }
        if (bound < exact) below.add(what);
        // Not uselessly loose either: the margin's size, not a wrong branch.
        if (std::isfinite(exact) &&
            std::fabs(bound - exact) > 64 * ACOS_BOUND_MARGIN * std::max(1.0, std::fabs(exact)))
          loose.add(what);
        if (!s.angled && reference::bits(bound) != reference::bits(exact))
          loose.add([&] { return "without an angle, " + what(); });
      }
    }
  below.report("the distance bound below the engine's distance");
  nan.report("a NaN on one side only");
  loose.report("a bound far from the distance");
  one_at_a_time.report("vector_distance_bound other than the batches' bound");
  EXPECT_GT(negative_euclid, 0) << "no pair with a negative Euclidean factor";
  std::printf("%lld pairs, %lld with a negative Euclidean factor\n", pairs, negative_euclid);
}

}  // namespace
