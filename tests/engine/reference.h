// A slow, direct reference of the gradient for the tests: every window built
// from nothing, every pass a search over all pairs of active vectors. It shares
// no code with the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace reference {

constexpr double MAX_DIST = 441.6729559300637;
constexpr double SCALE = 0.636619772367581;

inline double distance(const std::vector<double>& x, const std::vector<double>& y) {
  double nx = 0.0, ny = 0.0, sq = 0.0, dot = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) nx = nx + x[k] * x[k];
  for (std::size_t k = 0; k < y.size(); ++k) ny = ny + y[k] * y[k];
  nx = std::sqrt(nx);
  ny = std::sqrt(ny);
  for (std::size_t k = 0; k < x.size(); ++k) {
    sq = sq + (x[k] - y[k]) * (x[k] - y[k]);
    dot = dot + x[k] * y[k];
  }
  if (sq == 0.0) return sq;
  const double euclid = 1.0 - std::sqrt(sq) / MAX_DIST;
  const double angular = dot == 0.0 ? 1.0 : 1.0 - std::acos(dot / (nx * ny)) * SCALE;
  return 1.0 - angular * euclid;
}

struct Pair {
  double dist = -1.0;
  int i = -1;
  int j = -1;
};

// Greatest distance above -1 among active pairs; ties to the lowest i, then j.
inline Pair best_pair(const std::vector<std::vector<double>>& d,
                      const std::vector<bool>& active) {
  Pair best;
  const int n = static_cast<int>(d.size());
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (active[i] && active[j] && d[i][j] > best.dist) best = {d[i][j], i, j};
  return best;
}

struct Result {
  std::vector<double> magnitude;
  std::vector<double> direction;
};

inline Result scan(const std::vector<double>& image, int rows, int cols, int channels,
                   int mask, int s) {
  Result out{std::vector<double>(std::size_t(rows) * cols, 0.0),
             std::vector<double>(std::size_t(rows) * cols, 0.0)};
  if (rows < mask || cols < mask) return out;
  const int half = (mask - 1) / 2;
  const int n = mask * mask;
  for (int r = half; r < rows - half; ++r) {
    for (int c = half; c < cols - half; ++c) {
      std::vector<std::vector<double>> v(n, std::vector<double>(channels));
      for (int m = 0; m < n; ++m) {
        const int pr = r - half + m % mask, pc = c - half + m / mask;
        for (int k = 0; k < channels; ++k)
          v[m][k] = image[pr + std::size_t(pc) * rows + std::size_t(k) * rows * cols];
      }
      std::vector<std::vector<double>> d(n, std::vector<double>(n, -1.0));
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) d[i][j] = distance(v[i], v[j]);
      std::vector<bool> active(n, true);
      Pair pair = best_pair(d, active);
      Pair last = pair;
      // After n passes no vector can be left, so more passes change nothing.
      for (long long pass = 0; pass < s && pass <= n; ++pass) {
        if (pair.i >= 0) active[pair.i] = active[pair.j] = false;
        pair = best_pair(d, active);
        if (pair.i >= 0) last = pair;
      }
      const std::size_t at = r + std::size_t(c) * rows;
      out.magnitude[at] = pair.dist;
      out.direction[at] =
          last.i < 0 ? std::numeric_limits<double>::quiet_NaN()
                     : std::atan(double(last.j % mask - last.i % mask) /
                                 double(last.j / mask - last.i / mask));
    }
  }
  return out;
}

inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Index of the first element whose bits differ, or -1.
inline long long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != bits(b[i])) return static_cast<long long>(i);
  return -1;
}

// Pixel values of the kinds that break naive implementations.
// near_ties: positive values 2^-47 apart, whose distances round alike
// although their differences do not. outliers: a nearly flat background with
// one pixel in eight anywhere in 0 .. 255, as photos have them: every row's
// farthest partners are the same few vectors, so that pruning passes find the
// first partners of row after row set aside. extremes: a few levels of both
// signs with, here and there, magnitudes whose squares overflow (or nearly),
// +-Inf, NaN and tiny values: pairs whose distances are +-Inf, NaN or far
// below -1, and whose bounds rank them far from where their exact distances
// fall.
enum class Values {
  uint8, few_levels, signed_small, with_nan, huge, denormal, constant, near_ties, outliers,
  extremes
};

inline const char* name(Values v) {
  switch (v) {
    case Values::uint8: return "uint8";
    case Values::few_levels: return "few_levels";
    case Values::signed_small: return "signed_small";
    case Values::with_nan: return "with_nan";
    case Values::huge: return "huge";
    case Values::denormal: return "denormal";
    case Values::constant: return "constant";
    case Values::near_ties: return "near_ties";
    case Values::outliers: return "outliers";
    case Values::extremes: return "extremes";
  }
  return "?";
}

inline std::vector<double> random_image(std::mt19937& rng, std::size_t count, Values kind) {
  std::vector<double> image(count);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> level(0, 2);
  std::uniform_int_distribution<int> small(-3, 3);
  std::uniform_int_distribution<int> coin(0, 7);
  std::uniform_int_distribution<int> draw(0, 39);
  const double levels[] = {1.0, 1.0, 1.0, 100.0, 255.0, 0.0};
  const double bigs[] = {2147483647.0, 1e12, -4.7e37, 1.9e185, -1e300, 4.7e37};
  const double inf = std::numeric_limits<double>::infinity();
  for (double& x : image) {
    switch (kind) {
      case Values::uint8: x = byte(rng); break;
      case Values::few_levels: x = 100.0 * level(rng); break;
      case Values::signed_small: x = small(rng); break;
      case Values::with_nan:
        x = coin(rng) == 0 ? std::numeric_limits<double>::quiet_NaN() : byte(rng);
        break;
      case Values::huge: x = (coin(rng) - 3.5) * 1e200; break;
      case Values::denormal: x = small(rng) * std::numeric_limits<double>::denorm_min(); break;
      case Values::constant: x = 42.0; break;
      case Values::near_ties: x = 200.0 + coin(rng) * 0x1p-47; break;
      case Values::outliers: x = coin(rng) == 0 ? byte(rng) : 100.0 + level(rng); break;
      case Values::extremes: {
        const int d = draw(rng);
        const double sign = coin(rng) < 4 ? 1.0 : -1.0;
        x = d < 2    ? bigs[coin(rng) % 6]
            : d == 2 ? sign * inf
            : d == 3 ? std::numeric_limits<double>::quiet_NaN()
                     : levels[coin(rng) % 6];
        break;
      }
    }
  }
  return image;
}

}  // namespace reference
