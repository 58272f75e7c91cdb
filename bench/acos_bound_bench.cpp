// The cost of an arc cosine bound (engine/acos_bound.h) against the C
// library's acos, side by side in one run: 4096 cosines (within L1/L2) in
// batches of 4, 8 and 64, as the engine's distance loops take them (the
// cosines of a batch first, then their angles, then the distances), and one
// value at a time with each depending on the last (the latency a value made
// exact on demand pays). Cosines of three kinds: neighbouring pixels of the
// photo fixture (nearly 1), random 3-channel bytes, and uniform in [-1, 1].
//
//   taskset -c 3 acos_bound_bench --benchmark_repetitions=7
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "acos_bound.h"
#include "bench_images.h"
#include "vector_distance.h"

using namespace vecspan_engine;

namespace {

constexpr std::int32_t COUNT = 4096;

// The cosines of pairs of pixels at window offsets of mask 5, as the engine
// computes them.
std::vector<double> pair_cosines(const BenchImage& image) {
  std::vector<double> out;
  const std::int32_t rows = image.rows, cols = image.cols, channels = image.channels;
  const std::size_t plane = std::size_t(rows) * std::size_t(cols);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int32_t> row(2, rows - 3), col(0, cols - 5);
  std::uniform_int_distribution<std::int32_t> dc(0, 4), dr(-2, 2);
  std::vector<double> x(static_cast<std::size_t>(channels));
  std::vector<double> y(x.size());
  while (out.size() < std::size_t(COUNT)) {
    const std::int32_t r = row(rng), c = col(rng), r2 = r + dr(rng), c2 = c + dc(rng);
    for (std::int32_t k = 0; k < channels; ++k) {
      x[std::size_t(k)] = image.values[std::size_t(r) + std::size_t(c) * rows + k * plane];
      y[std::size_t(k)] = image.values[std::size_t(r2) + std::size_t(c2) * rows + k * plane];
    }
    double dot = 0.0;
    for (std::int32_t k = 0; k < channels; ++k) dot += x[std::size_t(k)] * y[std::size_t(k)];
    if (dot == 0.0 || (r == r2 && c == c2)) continue;  // no angle
    out.push_back(dot / (vector_norm(x.data(), channels) * vector_norm(y.data(), channels)));
  }
  return out;
}

std::vector<double> cosines(const std::string& kind) {
  if (kind == "photo") {
    BenchImage image;
    std::string error;
    if (!load_u8_fixture(VECSPAN_COFFEE_FIXTURE, image, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return pair_cosines(image);
  }
  if (kind == "random") return pair_cosines(random_image(64, 64, 3, 20240229));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> out(COUNT);
  for (double& v : out) v = uniform(rng);
  return out;
}

// The engine's batch loop over its own angles: the C library's acos per value.
struct LibraryAngles {
  void operator()(const double* cosine, const double*, std::int32_t count, double* angle) const {
    for (std::int32_t k = 0; k < count; ++k) angle[k] = std::acos(cosine[k]);
  }
};
struct AngleBounds {
  void operator()(const double* cosine, const double* euclid, std::int32_t count,
                  double* angle) const {
    fill_angle_bounds(cosine, euclid, count, angle);
  }
};

// Both loops inlined, as they would be in the engine's distance loop.
template <class Loop>
void time_batches(benchmark::State& state, const std::string& kind, std::int32_t batch) {
  const Loop loop;
  const std::vector<double> cosine = cosines(kind);
  const std::vector<double> euclid(cosine.size(), 0.5);
  std::vector<double> angle(cosine.size());
  for (auto _ : state) {
    for (std::int32_t m = 0; m < COUNT; m += batch)
      loop(cosine.data() + m, euclid.data() + m, batch, angle.data() + m);
    benchmark::DoNotOptimize(angle.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_value"] = benchmark::Counter(
      COUNT * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One value at a time, the next cosine waiting for the last angle (+0 times
// a finite angle changes no value).
template <bool BOUND>
void time_latency(benchmark::State& state, const std::string& kind) {
  const std::vector<double> cosine = cosines(kind);
  for (auto _ : state) {
    double angle = 0.0;
    for (std::int32_t m = 0; m < COUNT; ++m) {
      const double x = cosine[std::size_t(m)] + 0.0 * angle;
      angle = BOUND ? angle_bound(x, 0.5) : std::acos(x);
    }
    benchmark::DoNotOptimize(angle);
  }
  state.counters["ns_per_value"] = benchmark::Counter(
      COUNT * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double minimum(const std::vector<double>& v) {
  double m = v.empty() ? 0.0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* kind : {"photo", "random", "uniform"}) {
    const std::string k = kind;
    for (std::int32_t batch : {4, 8, 64}) {
      const std::string tail = std::string("/") + kind + "/batch:" + std::to_string(batch);
      benchmark::RegisterBenchmark(("acos" + tail).c_str(), time_batches<LibraryAngles>, k, batch)
          ->ComputeStatistics("min", minimum);
      benchmark::RegisterBenchmark(("bound" + tail).c_str(), time_batches<AngleBounds>, k, batch)
          ->ComputeStatistics("min", minimum);
    }
    benchmark::RegisterBenchmark((std::string("acos/") + kind + "/latency").c_str(),
                                 time_latency<false>, k)
        ->ComputeStatistics("min", minimum);
    benchmark::RegisterBenchmark((std::string("bound/") + kind + "/latency").c_str(),
                                 time_latency<true>, k)
        ->ComputeStatistics("min", minimum);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
