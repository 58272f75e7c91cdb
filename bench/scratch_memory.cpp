// Prints the peak heap memory of one scan_image call for masks 3 .. 15 (and a
// few larger ones), measured by counting every operator new of this program,
// beside the size that scan_scratch_bytes predicts. Exits 1 if the number of
// allocations of a call depends on the image size: the engine allocates its
// scratch once per call, never per row or per pixel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench_images.h"
#include "engine.h"

namespace {

// Live and peak bytes of every block obtained through operator new. Each block
// carries its size in a header of one max_align_t, so that the unsized
// operator delete can subtract it.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
std::size_t allocations = 0;
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) noexcept {
  void* block = std::malloc(HEADER + size);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  ++allocations;
  return static_cast<unsigned char*>(block) + HEADER;
}

void counted_release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<unsigned char*>(pointer) - HEADER;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void* allocate_or_throw(std::size_t size) {
  void* pointer = counted_allocate(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

struct CallFootprint {
  std::size_t peak = 0;
  std::size_t allocations = 0;
};

CallFootprint measure_call(const BenchImage& image, std::int32_t mask) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<double> magnitude(plane);
  std::vector<double> direction(plane);
  const std::size_t live_before = live_bytes;
  const std::size_t allocations_before = allocations;
  peak_bytes = live_bytes;
  scan_image(image.values.data(), image.rows, image.cols, image.channels, mask,
             1, true, magnitude.data(), direction.data());
  return {peak_bytes - live_before, allocations - allocations_before};
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocate(size);
}
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  counted_release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  counted_release(pointer);
}

int main() {
  constexpr std::int32_t channels = 3;
  std::printf("Peak heap memory of one scan_image call, %d channels\n\n", channels);
  std::printf("| mask | 8*mask^4 (dist) | predicted scratch | measured peak | allocations |\n");
  std::printf("|---:|---:|---:|---:|---:|\n");
  bool once_per_call = true;
  for (std::int32_t mask : {3, 5, 7, 9, 11, 13, 15, 25, 51}) {
    // One computed pixel, and then two image rows of five: the scratch must
    // not grow with pixels or rows.
    const BenchImage one_pixel = random_image(mask, mask, channels, 7);
    const BenchImage many_pixels = random_image(mask + 1, mask + 4, channels, 7);
    const CallFootprint one = measure_call(one_pixel, mask);
    const CallFootprint many = measure_call(many_pixels, mask);
    const std::size_t dist_bytes = 8 * static_cast<std::size_t>(mask) * mask * mask * mask;
    const std::uint64_t predicted = scan_scratch_bytes(mask, mask, channels, mask, 1);
    std::printf("| %d | %zu | %llu | %zu | %zu |\n", mask, dist_bytes,
                static_cast<unsigned long long>(predicted), one.peak, one.allocations);
    if (many.allocations != one.allocations || many.peak != one.peak) {
      std::fprintf(stderr,
                   "scratch_memory: mask %d: %zu allocations (%zu bytes peak) "
                   "for one pixel but %zu (%zu bytes) for %d pixels\n",
                   mask, one.allocations, one.peak, many.allocations, many.peak,
                   2 * 5);
      once_per_call = false;
    }
  }
  return once_per_call ? 0 : 1;
}
