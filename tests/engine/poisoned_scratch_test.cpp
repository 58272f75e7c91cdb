// The engine's outputs may not depend on what its scratch held before the
// call: every heap block this program hands out is first filled with a
// pattern (words of INT32_MIN, whose decrement overflows; bytes of 0xff, NaN
// as doubles and -1 as integers; bytes of 0x7f, huge doubles and integers),
// and each scan must still equal the direct reference. Under
// UndefinedBehaviorSanitizer (the sanitize lane) an arithmetic on such a word
// stops the run. A program of its own, since it replaces operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "engine.h"
#include "reference.h"

namespace {

enum class Fill { int32_min, ones, sevens };
Fill pattern = Fill::int32_min;

void* filled(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(block);
  if (pattern == Fill::int32_min) {
    const std::uint32_t word = 0x80000000u;
    for (std::size_t at = 0; at + sizeof word <= size; at += sizeof word)
      std::memcpy(bytes + at, &word, sizeof word);
  } else {
    std::memset(bytes, pattern == Fill::ones ? 0xff : 0x7f, size);
  }
  return block;
}

void* filled_or_throw(std::size_t size) {
  void* block = filled(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return filled_or_throw(size); }
void* operator new[](std::size_t size) { return filled_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return filled(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return filled(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

namespace {

TEST(PoisonedScratch, OutputsEqualTheDirectReference) {
  std::mt19937 rng(28);
  struct Case {
    int mask, rows, cols, channels;
  };
  // Masks 1 to 9 on the strips' rings (two strips at mask 3), and mask 27
  // with s 100, where a window's table replaces them.
  const Case cases[] = {{1, 4, 5, 2},  {3, 6, 530, 3}, {3, 7, 9, 1},  {5, 8, 9, 3},
                        {5, 7, 8, 1},  {7, 9, 11, 2},  {9, 11, 10, 3}, {27, 27, 28, 2}};
  const reference::Values kinds[] = {reference::Values::few_levels, reference::Values::outliers,
                                     reference::Values::with_nan, reference::Values::extremes};
  for (Fill fill : {Fill::int32_min, Fill::ones, Fill::sevens}) {
    for (const Case& c : cases) {
      for (auto kind : kinds) {
        const auto image = reference::random_image(
            rng, std::size_t(c.rows) * c.cols * c.channels, kind);
        for (int s : {-3, 0, 1, 3, 100, 2147483647}) {
          if ((c.mask == 27) != (s == 100)) continue;  // the table needs many passes
          SCOPED_TRACE(::testing::Message() << "fill " << int(fill) << " mask " << c.mask
                                            << " channels " << c.channels << " values "
                                            << reference::name(kind) << " s " << s);
          const reference::Result want =
              reference::scan(image, c.rows, c.cols, c.channels, c.mask, s);
          std::vector<double> magnitude(std::size_t(c.rows) * c.cols, 0.0);
          std::vector<double> direction(magnitude.size(), 0.0);
          pattern = fill;
          vecspan_engine::scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, s, true,
                                     magnitude.data(), direction.data());
          pattern = Fill::int32_min;
          ASSERT_EQ(reference::first_difference(magnitude, want.magnitude), -1);
          ASSERT_EQ(reference::first_difference(direction, want.direction), -1);
        }
      }
    }
  }
}

}  // namespace
