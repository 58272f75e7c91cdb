// Prints the peak heap memory of one scan_image call for masks 3 .. 15 (and a
// few larger ones), measured by counting every operator new of this program,
// beside scan_scratch_bytes and the previous engine's peak. Exits 1 if the
// measured peak differs from scan_scratch_bytes, or if the allocations of a
// call grow with the image beyond what scan_scratch_bytes says: the engine
// allocates its scratch once per call, never per row or per pixel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_images.h"
#include "counting_heap.h"
#include "engine.h"
#include "previous_engine/engine.h"

using namespace vecspan_engine;

namespace {

struct CallFootprint {
  std::size_t peak = 0;
  std::size_t allocations = 0;
};

using ScanFunction = void (*)(const double*, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t, bool, double*, double*);

CallFootprint measure_call(const BenchImage& image, std::int32_t mask,
                           ScanFunction scan = scan_image) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<double> magnitude(plane);
  std::vector<double> direction(plane);
  const std::size_t live_before = counting_heap::live_bytes();
  const std::size_t allocations_before = counting_heap::allocations();
  counting_heap::restart_peak();
  scan(image.values.data(), image.rows, image.cols, image.channels, mask, 1, true,
       magnitude.data(), direction.data());
  return {counting_heap::peak_bytes() - live_before,
          counting_heap::allocations() - allocations_before};
}

}  // namespace

int main() {
  constexpr std::int32_t channels = 3;
  std::printf("Peak heap memory of one scan_image call, %d channels\n\n", channels);
  std::printf("| image | mask | scan_scratch_bytes | measured peak | allocations | previous engine |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  bool right = true;
  struct Size {
    std::int32_t rows, cols;
  };
  for (std::int32_t mask : {3, 5, 7, 9, 11, 13, 15, 25, 51}) {
    // One computed pixel; two image rows of five; and an image wider than a
    // strip (small masks only, to stay quick): the block is sized by the
    // strip, never by the number of rows or pixels.
    std::vector<Size> sizes = {{mask, mask}, {mask + 1, mask + 4}};
    if (mask <= 15) sizes.push_back({mask + 2, 1500});
    for (const Size& size : sizes) {
      const BenchImage image = random_image(size.rows, size.cols, channels, 7);
      const CallFootprint got = measure_call(image, mask);
      const std::uint64_t said = scan_scratch_bytes(size.rows, size.cols, channels, mask);
      const CallFootprint before = measure_call(image, mask, previous_engine::scan_image);
      std::printf("| %d x %d | %d | %llu | %zu | %zu | %zu |\n", size.rows, size.cols, mask,
                  static_cast<unsigned long long>(said), got.peak, got.allocations, before.peak);
      if (got.peak != said || got.allocations != 1) {
        std::fprintf(stderr,
                     "scratch_memory: mask %d, %d x %d: %zu bytes in %zu allocations, but "
                     "scan_scratch_bytes says %llu in one\n",
                     mask, size.rows, size.cols, got.peak, got.allocations,
                     static_cast<unsigned long long>(said));
        right = false;
      }
    }
  }
  return right ? 0 : 1;
}
