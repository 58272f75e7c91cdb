// Images for the benchmarks: the committed photo fixture and seeded noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A column-major image of doubles, as the engine reads it.
struct BenchImage {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::int32_t channels = 0;
  std::vector<double> values;
};

// Reads a fixture: the four bytes "VSU8", rows, cols and channels as
// little-endian uint32, then rows*cols*channels bytes in MATLAB's column-major
// order (what Octave's fwrite(f, x(:), 'uint8') writes). On failure returns
// false and says why in error.
bool load_u8_fixture(const std::string& path, BenchImage& image,
                     std::string& error);

// Uniform integer values 0 .. levels-1 from std::mt19937 with the given seed:
// the same image on every platform.
BenchImage random_image(std::int32_t rows, std::int32_t cols,
                        std::int32_t channels, std::uint32_t seed,
                        std::uint32_t levels = 256);
