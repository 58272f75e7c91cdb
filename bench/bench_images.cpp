/*
 * Builds benchmark images in memory, either by checking a fixture file's header against its length
 * and widening its bytes to doubles, or by reducing seeded generator output to a chosen number of
 * levels.
 */
#include "bench_images.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Widening each byte before its shift keeps the arithmetic unsigned; the hex bytes 90 01 00 00
// give 0x190 = 400.
std::uint32_t little_endian_u32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
         std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

}  // namespace

bool load_u8_fixture(const std::string& path, BenchImage& image,
                     std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  constexpr std::size_t header = 16;
  // The length test comes first, so that the bytes up to index 15 are read only when they exist.
  if (bytes.size() < header || bytes[0] != 'V' || bytes[1] != 'S' ||
      bytes[2] != 'U' || bytes[3] != '8') {
    error = path + " does not start with the VSU8 header";
    return false;
  }
  const std::uint32_t rows = little_endian_u32(&bytes[4]);
  const std::uint32_t cols = little_endian_u32(&bytes[8]);
  const std::uint32_t channels = little_endian_u32(&bytes[12]);
  const std::size_t count = std::size_t{rows} * cols * channels;
  // A 2 x 3 x 3 image needs exactly 16 + 18 = 34 bytes. image is written only past this check, so
  // a failure leaves it as it was.
  if (rows > 65535 || cols > 65535 || channels > 255 ||
      bytes.size() != header + count) {
    error = path + ": header and file size disagree";
    return false;
  }
  image.rows = static_cast<std::int32_t>(rows);
  image.cols = static_cast<std::int32_t>(cols);
  image.channels = static_cast<std::int32_t>(channels);
  image.values.assign(bytes.begin() + header, bytes.end());
  return true;
}

BenchImage random_image(std::int32_t rows, std::int32_t cols,
                        std::int32_t channels, std::uint32_t seed,
                        std::uint32_t levels) {
  BenchImage image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  image.values.resize(static_cast<std::size_t>(rows) * cols * channels);
  // The raw generator output, not a distribution: distributions may differ
  // between standard libraries, the generator may not.
  std::mt19937 generator(seed);
  // levels is the divisor and must not be 0; with 3 the values are 0, 1 and 2.
  for (double& value : image.values) value = static_cast<double>(generator() % levels);
  return image;
}
