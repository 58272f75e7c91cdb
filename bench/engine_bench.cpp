// Benchmarks of the gradient engine: scan_image against the engine of an
// earlier commit (bench/baseline, when it could be built), against the
// previous engine (tests/previous_engine: a full table build at every row
// start, the window slide elsewhere) and against the straightforward scan
// with a full build at every pixel, side by side in one run, so that ratios
// hold on a shared machine; one vector_distance; a huge s against s = N/2;
// deep pruning at large masks.
//
// Every scan asks for both outputs (magnitude and direction), as
// [magnitude, direction] = vecspan(image, mask, s) does. Per-pixel counters
// count the computed pixels, (rows - mask + 1) * (cols - mask + 1).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bench_images.h"
#include "engine.h"
#include "full_build_scan.h"
#include "image_scan.h"
#include "vector_distance.h"
#include "previous_engine/engine.h"
#if defined(VECSPAN_BASELINE_COMMIT)
#include "baseline_engine.h"
#endif

using namespace vecspan_engine;

namespace {

using ScanFunction = void (*)(const double*, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t, std::int32_t, bool,
                              double*, double*);

constexpr std::uint32_t RANDOM_SEED = 20240229;
constexpr std::int32_t LARGEST_S = std::numeric_limits<std::int32_t>::max();

enum class Engine { current, baseline, previous, full_build };

#if defined(VECSPAN_BASELINE_COMMIT)
constexpr bool HAVE_BASELINE = true;
#else
constexpr bool HAVE_BASELINE = false;
#endif

// The engines timed beside the current one, in the order they run per case.
std::vector<Engine> engines_beside(bool with_full_build) {
  std::vector<Engine> engines{Engine::current};
  if (HAVE_BASELINE) engines.push_back(Engine::baseline);
  engines.push_back(Engine::previous);
  if (with_full_build) engines.push_back(Engine::full_build);
  return engines;
}

ScanFunction scan_function(Engine engine) {
  switch (engine) {
    case Engine::current: return scan_image;
#if defined(VECSPAN_BASELINE_COMMIT)
    case Engine::baseline: return baseline_engine::scan_image;
#else
    case Engine::baseline: break;
#endif
    case Engine::previous: return previous_engine::scan_image;
    case Engine::full_build: return scan_image_full_build;
  }
  return scan_image;
}

const char* family(Engine engine) {
  switch (engine) {
    case Engine::current: return "scan";
    case Engine::baseline: return "baseline";
    case Engine::previous: return "previous";
    case Engine::full_build: return "full_build";
  }
  return "?";
}

void time_scan(benchmark::State& state, Engine engine, const BenchImage& image,
               std::int32_t mask, std::int32_t s) {
  const ScanFunction scan = scan_function(engine);
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<double> magnitude(plane);
  std::vector<double> direction(plane);
  for (auto _ : state) {
    scan(image.values.data(), image.rows, image.cols, image.channels, mask, s,
         true, magnitude.data(), direction.data());
    benchmark::DoNotOptimize(magnitude.data());
    benchmark::DoNotOptimize(direction.data());
    benchmark::ClobberMemory();
  }
  const double pixels =
      static_cast<double>(image.rows - mask + 1) * (image.cols - mask + 1);
  state.counters["pixels"] = pixels;
  state.counters["px_per_s"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["s_per_px"] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate |
                  benchmark::Counter::kInvert);
  state.counters["dist_per_px"] =
      engine == Engine::current || engine == Engine::baseline
          ? scan_distance_evaluations(image.rows, image.cols, mask) / pixels
          : distances_per_pixel(image.cols, mask, engine == Engine::previous);
}

// Distinct pairs of vectors with every component in 1 .. 255: no pair is
// identical and every dot product is non-zero, so each call takes the square
// root and the arc cosine, as nearly every pair of a photo does. 4096 pairs
// (about 260 KB, within L2) are too many for the branch predictor to learn the
// arc cosine's path for each, as it cannot in a scan either.
void time_vector_distance(benchmark::State& state, std::int32_t channels) {
  constexpr std::int32_t pairs = 4096;
  BenchImage values = random_image(2 * pairs, 1, channels, RANDOM_SEED, 255);
  std::vector<double> x(static_cast<std::size_t>(pairs) * channels);
  std::vector<double> y(x.size());
  std::vector<double> norm_x(pairs);
  std::vector<double> norm_y(pairs);
  for (std::int32_t p = 0; p < pairs; ++p) {
    for (std::int32_t k = 0; k < channels; ++k) {
      // Column-major values: component k of "pixel" q is at q + k * 2 * pairs.
      x[p * channels + k] = 1 + values.values[2 * p + k * 2 * pairs];
      y[p * channels + k] = 1 + values.values[2 * p + 1 + k * 2 * pairs];
    }
    if (channels == 1 && x[p] == y[p]) y[p] = x[p] == 255 ? 1 : x[p] + 1;
    norm_x[p] = vector_norm(&x[p * channels], channels);
    norm_y[p] = vector_norm(&y[p * channels], channels);
  }
  for (auto _ : state) {
    for (std::int32_t p = 0; p < pairs; ++p) {
      double d = vector_distance(&x[p * channels], &y[p * channels], norm_x[p],
                                 norm_y[p], channels);
      benchmark::DoNotOptimize(d);
    }
  }
  state.counters["s_per_dist"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate |
                 benchmark::Counter::kInvert);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A comparison only means something if all three compute the same: both
// outputs bit for bit on random images with and without ties and on a crop of
// the photo, for every mask and s that is timed.
bool engines_agree(const BenchImage& photo) {
  // Small, so that the check costs little beside any run: mask 9 still
  // slides over several pixels of several image rows.
  BenchImage crop;
  crop.rows = 14;
  crop.cols = 19;
  crop.channels = photo.channels;
  for (std::int32_t k = 0; k < photo.channels; ++k)
    for (std::int32_t c = 0; c < crop.cols; ++c)
      for (std::int32_t r = 0; r < crop.rows; ++r)
        crop.values.push_back(photo.values[(200 + r) + (300 + c) * photo.rows +
                                           k * photo.rows * photo.cols]);
  const BenchImage images[] = {
      random_image(14, 19, 3, RANDOM_SEED), random_image(14, 19, 1, RANDOM_SEED),
      random_image(13, 17, 3, RANDOM_SEED, 3), crop};
  for (const BenchImage& image : images) {
    const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
    for (std::int32_t mask : {1, 3, 5, 7, 9}) {
      for (std::int32_t s : {0, 1, 3, LARGEST_S}) {
        std::vector<double> magnitude(plane), direction(plane);
        scan_image(image.values.data(), image.rows, image.cols, image.channels,
                   mask, s, true, magnitude.data(), direction.data());
        for (Engine other : engines_beside(true)) {
          if (other == Engine::current) continue;
          std::vector<double> other_magnitude(plane), other_direction(plane);
          scan_function(other)(image.values.data(), image.rows, image.cols, image.channels,
                               mask, s, true, other_magnitude.data(), other_direction.data());
          if (!same_bits(magnitude, other_magnitude) ||
              !same_bits(direction, other_direction)) {
            std::fprintf(stderr,
                         "engine_bench: %s differs from scan_image on a %d x %d x %d "
                         "image, mask %d, s %d\n",
                         family(other), image.rows, image.cols, image.channels, mask, s);
            return false;
          }
        }
      }
    }
  }
  return true;
}

void register_scan(Engine engine, const std::string& image_name,
                   const std::function<BenchImage()>& make, std::int32_t mask,
                   std::int32_t s) {
  const std::string name = std::string(family(engine)) + "/" + image_name +
                           "/mask:" + std::to_string(mask) + "/s:" + std::to_string(s);
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    // Made before timing starts; the timed loop is the scan alone.
    const BenchImage image = make();
    time_scan(state, engine, image, mask, s);
  })->Unit(benchmark::kMillisecond);
}

void register_benchmarks(const BenchImage* photo, const BenchImage* cat) {
  const std::int32_t masks[] = {3, 5, 7, 9};
  const std::int32_t passes[] = {0, 1, 3};

  // Interleaved per case, so that a change of load hits all engines alike.
  for (std::int32_t channels : {1, 3})
    for (std::int32_t mask : masks)
      for (std::int32_t s : passes)
        for (Engine engine : engines_beside(true)) {
          // The full build at every pixel takes 30 s a call at mask 9, and s
          // costs it what it costs the others: s 0 up to mask 7 only.
          if (engine == Engine::full_build && (s != 0 || mask > 7)) continue;
          register_scan(engine, "random/size:512/channels:" + std::to_string(channels),
                        [=] { return random_image(512, 512, channels, RANDOM_SEED); }, mask, s);
        }

  for (std::int32_t mask : masks)
    for (std::int32_t s : passes)
      for (Engine engine : engines_beside(false))
        register_scan(engine, "coffee", [=] { return *photo; }, mask, s);
  // The second photo: larger flat areas and a few sharp edges, where passes
  // find row after row's first partners set aside.
  for (std::int32_t mask : masks)
    for (std::int32_t s : passes)
      for (Engine engine : engines_beside(false))
        register_scan(engine, "chelsea", [=] { return *cat; }, mask, s);

  // A 12-megapixel photo's size, 3000 x 4000 x 3, one call each (the previous
  // engine takes 20 s at mask 3): against 512^2, what a large image costs per
  // pixel.
  for (std::int32_t mask : {3, 5})
    for (Engine engine : engines_beside(false)) {
      if (engine == Engine::previous && mask > 3) continue;
      const std::string name = std::string(family(engine)) +
                               "/random_12mp/rows:3000/cols:4000/channels:3/mask:" +
                               std::to_string(mask) + "/s:0";
      benchmark::RegisterBenchmark(name.c_str(),
                                   [=](benchmark::State& state) {
                                     const BenchImage image =
                                         random_image(3000, 4000, 3, RANDOM_SEED);
                                     time_scan(state, engine, image, mask, 0);
                                   })
          ->Unit(benchmark::kSecond)
          ->Iterations(1);
    }

  // Passes stop once one finds no pair: s = 2147483647 costs what s = N/2
  // costs, which already leaves at most one vector.
  for (std::int32_t mask : {3, 5, 7})
    for (std::int32_t s : {mask * mask / 2, LARGEST_S})
      for (Engine engine : engines_beside(false)) {
        if (engine == Engine::previous) continue;
        register_scan(engine, "large_s/random/size:256/channels:3",
                      [] { return random_image(256, 256, 3, RANDOM_SEED); }, mask, s);
      }

  // Deep pruning at large masks, one channel: where passes search rows again
  // many times and the kept distances are far larger than the caches.
  struct Deep {
    std::int32_t mask, rows, cols, s;
  };
  for (const Deep& deep : {Deep{51, 53, 61, 1000000000}, Deep{51, 53, 61, 100},
                           Deep{35, 40, 60, 10}, Deep{35, 40, 60, 100},
                           Deep{35, 40, 60, 1000000000}, Deep{21, 60, 90, 100}})
    for (Engine engine : engines_beside(false))
      register_scan(engine,
                    "deep/random/rows:" + std::to_string(deep.rows) + "/cols:" +
                        std::to_string(deep.cols) + "/channels:1",
                    [=] { return random_image(deep.rows, deep.cols, 1, RANDOM_SEED); },
                    deep.mask, deep.s);

  for (std::int32_t channels : {1, 3})
    benchmark::RegisterBenchmark(
        ("vector_distance/channels:" + std::to_string(channels)).c_str(),
        [=](benchmark::State& state) { time_vector_distance(state, channels); });
}

// The processor's model name, for the report (Linux; empty elsewhere).
std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  BenchImage photo;
  BenchImage cat;
  std::string error;
  if (!load_u8_fixture(VECSPAN_COFFEE_FIXTURE, photo, error) ||
      !load_u8_fixture(VECSPAN_CHELSEA_FIXTURE, cat, error)) {
    std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
    return 1;
  }
  if (!engines_agree(photo)) return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cpu_model", cpu_model());
  benchmark::AddCustomContext("build", VECSPAN_BUILD_DESCRIPTION);
#if defined(VECSPAN_BASELINE_COMMIT)
  benchmark::AddCustomContext("baseline", "the engine of commit " VECSPAN_BASELINE_COMMIT);
#endif
  register_benchmarks(&photo, &cat);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
