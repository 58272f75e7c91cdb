// Compares the outputs of the engine with those of the baseline engine
// (bench/baseline, VECSPAN_BENCH_BASELINE) bit for bit, over the sweeps a
// change of the engine's variants must keep: masks 1 to 51, s -1 to 6, the
// halves of the window and 2147483647, 0 to 4 channels and every value kind
// of the engine tests (tests/engine/reference.h, extremes included) on small
// images (fewer at masks above 15), images wider than a strip at small masks, and crops of the photo
// fixtures. Prints the first difference and exits 1, or the number of outputs
// compared. Not a CTest test: the baseline is whatever commit the build names.
//
//   baseline_compare [quick]   quick: masks up to 15 only
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "baseline_engine.h"
#include "bench_images.h"
#include "engine.h"
#include "reference.h"

namespace {

long long compared = 0;

bool same(const std::vector<double>& image, int rows, int cols, int channels, int mask, int s,
          const char* what) {
  const std::size_t plane = std::size_t(rows) * cols;
  std::vector<double> m1(plane, 0.0), d1(plane, 0.0), m2(plane, 0.0), d2(plane, 0.0);
  vecspan_engine::scan_image(image.data(), rows, cols, channels, mask, s, true, m1.data(),
                             d1.data());
  baseline_engine::scan_image(image.data(), rows, cols, channels, mask, s, true, m2.data(),
                              d2.data());
  ++compared;
  if (std::memcmp(m1.data(), m2.data(), plane * sizeof(double)) == 0 &&
      std::memcmp(d1.data(), d2.data(), plane * sizeof(double)) == 0)
    return true;
  std::printf("difference: %s rows %d cols %d channels %d mask %d s %d\n", what, rows, cols,
              channels, mask, s);
  return false;
}

std::vector<int> passes(int mask) {
  const int n = mask * mask;
  if (mask > 15) return {-1, 0, 1, 2, 3, 50, 100, n / 2 + 1, 2147483647};
  return {-1, 0, 1, 2, 3, 4, 5, 6, n / 2, n / 2 + 1, 2147483647};
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  std::mt19937 rng(28);
  const reference::Values kinds[] = {
      reference::Values::uint8,     reference::Values::few_levels, reference::Values::signed_small,
      reference::Values::with_nan,  reference::Values::huge,       reference::Values::denormal,
      reference::Values::constant,  reference::Values::near_ties,  reference::Values::outliers,
      reference::Values::extremes};
  for (int mask = 1; mask <= (quick ? 15 : 51); mask += 2) {
    for (int channels = 0; channels <= 4; ++channels) {
      for (auto kind : kinds) {
        // Large masks: fewer kinds and channel counts, as their scans are dear.
        if (mask > 15 && (channels % 2 == 0 || (kind != reference::Values::uint8 &&
                                                kind != reference::Values::few_levels &&
                                                kind != reference::Values::extremes)))
          continue;
        const int rows = mask + (mask <= 15 ? 3 : 1), cols = mask + (mask <= 15 ? 14 : 2);
        const auto image =
            reference::random_image(rng, std::size_t(rows) * cols * channels, kind);
        for (int s : passes(mask))
          if (!same(image, rows, cols, channels, mask, s, reference::name(kind))) return 1;
      }
    }
  }
  // Strips and ring wraps: images wider than one strip at small masks.
  for (int mask : {3, 5, 7, 9}) {
    for (int channels : {1, 3}) {
      for (auto kind : {reference::Values::uint8, reference::Values::few_levels,
                        reference::Values::extremes}) {
        const int rows = mask + 9, cols = 600;
        const auto image =
            reference::random_image(rng, std::size_t(rows) * cols * channels, kind);
        for (int s : {0, 1, 2, 3, 6})
          if (!same(image, rows, cols, channels, mask, s, reference::name(kind))) return 1;
      }
    }
  }
  // Photos: crops of the fixtures, and their first channel alone.
  for (const char* path : {VECSPAN_COFFEE_FIXTURE, VECSPAN_CHELSEA_FIXTURE}) {
    BenchImage photo;
    std::string error;
    if (!load_u8_fixture(path, photo, error)) {
      std::printf("%s\n", error.c_str());
      return 2;
    }
    const int rows = 60, cols = 90;
    for (int channels : {1, 3}) {
      std::vector<double> crop(std::size_t(rows) * cols * channels);
      for (int k = 0; k < channels; ++k)
        for (int c = 0; c < cols; ++c)
          for (int r = 0; r < rows; ++r)
            crop[r + std::size_t(c) * rows + std::size_t(k) * rows * cols] =
                photo.values[(photo.rows / 3 + r) + std::size_t(photo.cols / 3 + c) * photo.rows +
                             std::size_t(k) * photo.rows * photo.cols];
      for (int mask = 3; mask <= (quick ? 15 : 21); mask += 2)
        for (int s = 0; s <= 6; ++s)
          if (!same(crop, rows, cols, channels, mask, s, path)) return 1;
    }
  }
  std::printf("%lld scans compared with the baseline engine, %s: all the same bits\n", compared,
              VECSPAN_BASELINE_COMMIT);
  return 0;
}
