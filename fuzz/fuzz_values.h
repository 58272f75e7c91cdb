// Values that the fuzz targets draw pixels, masks and counts from: the
// special doubles that break conversions and comparisons, a few levels that
// make ties, and raw bit patterns (any NaN payload, any denormal).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace fuzz_values {

constexpr double INF = std::numeric_limits<double>::infinity();

const double SPECIALS[] = {
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    INF, -INF, 0.0, -0.0, 0.5, -0.5, 1.5, -2.5, 2147483647.5, 2147483647.0, 2147483648.0,
    -2147483648.0, -2147483648.5, -2147483649.0, 4294967297.0, 1e300, -1e300,
    std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min() / 4,
    std::numeric_limits<double>::min(),
    // Window sides: the valid ones up to 9, the even ones, the ends of the range.
    1, 2, 3, 4, 5, 6, 7, 8, 9, 5.9, 2.9, -1, -3, 1001, 46339, 46339.9, 46340, 46341, 65535,
    // Pruning counts around a 3 x 3 window's 9 vectors and a 9 x 9 one's 81.
    10, 40, 41, 81};

const double LEVELS[] = {0, 1, 2, 100, 128, 200, 255, -1, -100};

inline double special(FuzzedDataProvider& in) {
  return SPECIALS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(SPECIALS) - 1)];
}

inline double level(FuzzedDataProvider& in) {
  return LEVELS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(LEVELS) - 1)];
}

inline double raw(FuzzedDataProvider& in) {
  const std::uint64_t pattern = in.ConsumeIntegral<std::uint64_t>();
  double value;
  std::memcpy(&value, &pattern, sizeof value);
  return value;
}

// One value: mostly specials and levels, sometimes any double at all.
inline double any(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return special(in);
    case 1: return raw(in);
    default: return level(in);
  }
}

}  // namespace fuzz_values
