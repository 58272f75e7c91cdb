// Benchmarks of the gradient engine: scan_image on a photo and on seeded
// random values, the same scan with a full table build at every pixel, one
// vector_distance, and a huge s against s = N/2.
//
// Every scan asks for both outputs (magnitude and direction), as
// [magnitude, direction] = vecspan(image, mask, s) does. Per-pixel counters
// count the computed pixels, (rows - mask + 1) * (cols - mask + 1).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench_images.h"
#include "engine.h"
#include "full_build_scan.h"
#include "pair_table.h"

namespace {

using ScanFunction = void (*)(const double*, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t, std::int32_t, bool,
                              double*, double*);

constexpr std::uint32_t RANDOM_SEED = 20240229;
constexpr std::int32_t LARGEST_S = std::numeric_limits<std::int32_t>::max();

void time_scan(benchmark::State& state, ScanFunction scan,
               const BenchImage& image, std::int32_t mask, std::int32_t s,
               bool slide) {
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
  state.counters["dist_per_px"] = distances_per_pixel(image.cols, mask, slide);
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

// The full-build variant only measures something if it computes what the
// engine computes: compare both outputs bit for bit on random images with and
// without ties and on a crop of the photo, for every mask and s that is timed.
bool full_build_matches_engine(const BenchImage& photo) {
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
        std::vector<double> full_magnitude(plane), full_direction(plane);
        scan_image(image.values.data(), image.rows, image.cols, image.channels,
                   mask, s, true, magnitude.data(), direction.data());
        scan_image_full_build(image.values.data(), image.rows, image.cols,
                              image.channels, mask, s, true,
                              full_magnitude.data(), full_direction.data());
        if (!same_bits(magnitude, full_magnitude) ||
            !same_bits(direction, full_direction)) {
          std::fprintf(stderr,
                       "engine_bench: the full-build scan differs from "
                       "scan_image on a %d x %d x %d image, mask %d, s %d\n",
                       image.rows, image.cols, image.channels, mask, s);
          return false;
        }
      }
    }
  }
  return true;
}

std::string scan_name(const std::string& family, std::int32_t side,
                      std::int32_t channels, std::int32_t mask,
                      std::int32_t s) {
  return family + "/size:" + std::to_string(side) +
         "/channels:" + std::to_string(channels) +
         "/mask:" + std::to_string(mask) + "/s:" + std::to_string(s);
}

// Random values on side x side pixels, made before timing starts; the timed loop is
// the scan alone.
void register_random_scan(const std::string& family, ScanFunction scan,
                         bool slide, std::int32_t side, std::int32_t channels,
                         std::int32_t mask, std::int32_t s) {
  benchmark::RegisterBenchmark(
      scan_name(family, side, channels, mask, s).c_str(),
      [=](benchmark::State& state) {
        const BenchImage image = random_image(side, side, channels, RANDOM_SEED);
        time_scan(state, scan, image, mask, s, slide);
      })
      ->Unit(benchmark::kMillisecond);
}

void register_benchmarks(const BenchImage* photo) {
  const std::int32_t masks[] = {3, 5, 7, 9};
  const std::int32_t passes[] = {0, 1, 3};

  for (std::int32_t mask : masks)
    for (std::int32_t s : passes)
      benchmark::RegisterBenchmark(
          ("scan/coffee/mask:" + std::to_string(mask) + "/s:" + std::to_string(s))
              .c_str(),
          [=](benchmark::State& state) {
            time_scan(state, scan_image, *photo, mask, s, true);
          })
          ->Unit(benchmark::kMillisecond);

  // To keep a full run at a few minutes the larger images keep the smaller
  // masks only: 512^2 up to mask 7, 1024^2 up to mask 5 (mask 9 on 1024^2
  // pixels would take about 35 s per call).
  for (std::int32_t side : {256, 512, 1024})
    for (std::int32_t channels : {1, 3})
      for (std::int32_t mask : masks)
        for (std::int32_t s : passes)
          if (mask <= (side == 256 ? 9 : side == 512 ? 7 : 5))
            register_random_scan("scan/random", scan_image, true, side, channels,
                                mask, s);

  // A 12-megapixel photo's size, 3000 x 4000 x 3, once per mask: one call
  // takes half a minute or more. The sweep along an image row of this
  // column-major image reaches a new page of every plane and of both outputs
  // at every pixel, far more pages than the TLB holds: a pixel costs more here
  // than on the small images.
  for (std::int32_t mask : {3, 5}) {
    const std::string name = "scan/random_12mp/rows:3000/cols:4000/channels:3/mask:" +
                             std::to_string(mask) + "/s:0";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) {
                                   const BenchImage image =
                                       random_image(3000, 4000, 3, RANDOM_SEED);
                                   time_scan(state, scan_image, image, mask, 0, true);
                                 })
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  }

  for (std::int32_t channels : {1, 3})
    for (std::int32_t mask : masks)
      register_random_scan("full_build/random", scan_image_full_build, false, 256,
                          channels, mask, 0);

  // Passes stop once one finds no pair: s = 2147483647 costs what s = N/2
  // costs, which already leaves at most one vector.
  for (std::int32_t mask : {3, 5, 7})
    for (std::int32_t s : {mask * mask / 2, LARGEST_S})
      register_random_scan("large_s/random", scan_image, true, 256, 3, mask, s);

  for (std::int32_t channels : {1, 3})
    benchmark::RegisterBenchmark(
        ("vector_distance/channels:" + std::to_string(channels)).c_str(),
        [=](benchmark::State& state) { time_vector_distance(state, channels); });
}

}  // namespace

int main(int argc, char** argv) {
  BenchImage photo;
  std::string error;
  if (!load_u8_fixture(VECSPAN_COFFEE_FIXTURE, photo, error)) {
    std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
    return 1;
  }
  if (!full_build_matches_engine(photo)) return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks(&photo);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
