// Writes deterministic images and the engine's own results for them, so that
// check_native_results.m can demand the same bits from Octave's vecspan.
//
// File layout, every value a little-endian IEEE double: the case count, then
// per case rows, cols, channels, mask, s, the image (rows*cols*channels values,
// column-major), the magnitude and the direction (rows*cols values each).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine.h"

using namespace vecspan_engine;

namespace {

struct image_case {
  std::int32_t rows, cols, channels;
  std::vector<double> pixels;
};

// A fixed linear congruential sequence: the same images on every host.
std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

std::vector<image_case> make_images() {
  std::vector<image_case> images;
  std::uint32_t state = 12345;

  // One channel, few distinct values: many ties, opposite signs (angle pi)
  // and a NaN.
  {
    image_case im{9, 8, 1, {}};
    const double levels[] = {0, 1, 2, 255, -3};
    for (std::int32_t n = 0; n < im.rows * im.cols; ++n) im.pixels.push_back(levels[next_random(state) % 5]);
    im.pixels[4 + 3 * im.rows] = NOT_A_NUMBER;
    images.push_back(im);
  }
  // Three channels of 8-bit values with NaNs, a constant block and the
  // parallel vectors (1,1,1), (2,2,2) whose rounded cosine leaves [-1, 1].
  {
    image_case im{8, 10, 3, {}};
    const std::int32_t plane = im.rows * im.cols;
    for (std::int32_t n = 0; n < plane * 3; ++n) im.pixels.push_back(next_random(state) % 256);
    for (std::int32_t c = 5; c < 8; ++c)
      for (std::int32_t r = 0; r < 3; ++r)
        for (std::int32_t k = 0; k < 3; ++k) im.pixels[r + c * im.rows + k * plane] = 77;
    for (std::int32_t k = 0; k < 3; ++k) {
      im.pixels[6 + 2 * im.rows + k * plane] = 1;
      im.pixels[7 + 2 * im.rows + k * plane] = 2;
    }
    im.pixels[2 + 1 * im.rows + 1 * plane] = NOT_A_NUMBER;
    im.pixels[5 + 8 * im.rows + 0 * plane] = NOT_A_NUMBER;
    images.push_back(im);
  }
  // Three channels of black and white only: every distance 0 or 1.
  {
    image_case im{7, 7, 3, {}};
    const std::int32_t plane = im.rows * im.cols;
    im.pixels.resize(plane * 3);
    for (std::int32_t n = 0; n < plane; ++n) {
      const double v = next_random(state) % 2 ? 255 : 0;
      for (std::int32_t k = 0; k < 3; ++k) im.pixels[n + k * plane] = v;
    }
    images.push_back(im);
  }
  // Three channels of fractional values, one window entirely NaN.
  {
    image_case im{7, 9, 3, {}};
    const std::int32_t plane = im.rows * im.cols;
    for (std::int32_t n = 0; n < plane * 3; ++n)
      im.pixels.push_back((next_random(state) % 1000000) / 3921.0);
    for (std::int32_t c = 0; c < 5; ++c)
      for (std::int32_t r = 0; r < 5; ++r)
        for (std::int32_t k = 0; k < 3; ++k) im.pixels[r + c * im.rows + k * plane] = NOT_A_NUMBER;
    images.push_back(im);
  }
  return images;
}

void put(std::FILE* file, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  unsigned char bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(bits >> (8 * b));
  std::fwrite(bytes, 1, sizeof bytes, file);
}

void put_all(std::FILE* file, const std::vector<double>& values) {
  for (double v : values) put(file, v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  struct settings { std::int32_t mask, s; };
  // s 13 outlasts the 12 passes that a 5 x 5 window allows; s -2 prunes nothing.
  const settings table[] = {{1, 0}, {1, 1}, {1, 3}, {3, 0}, {3, 1}, {3, 3}, {3, -2},
                            {5, 0}, {5, 1}, {5, 3}, {5, 13}};

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const std::vector<image_case> images = make_images();
  put(file, static_cast<double>(images.size() * (sizeof table / sizeof table[0])));
  for (const image_case& im : images) {
    for (const settings& set : table) {
      const std::size_t plane = static_cast<std::size_t>(im.rows) * im.cols;
      std::vector<double> magnitude(plane, 0.0), direction(plane, 0.0);
      scan_image(im.pixels.data(), im.rows, im.cols, im.channels, set.mask, set.s, true,
                 magnitude.data(), direction.data());
      for (double v : {double(im.rows), double(im.cols), double(im.channels), double(set.mask),
                       double(set.s)})
        put(file, v);
      put_all(file, im.pixels);
      put_all(file, magnitude);
      put_all(file, direction);
    }
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
