// The images on which the Windows build is compared with the native (glibc)
// build. Both sides make the same images from this table with integer
// arithmetic alone, so only the outputs travel, in golden_outputs.txt, which
// make_golden writes natively and windows_golden_test reads under wine.
//
// Two C libraries may round acos and atan differently: Windows' acos differs
// from glibc's by one unit in the last place for a few percent of arguments,
// and so does atan for some ratios (under wine: atan(3/8), which first occurs
// in a 9 x 9 window). `exact` cases avoid both: one channel of one sign
// (every cosine is exactly 1, whose acos is 0 everywhere) or colours that
// never share a channel (every dot product of two different colours is 0, so
// no acos is taken), with windows up to 7 x 7. They must agree bit for bit.
// The other cases take acos of arbitrary cosines, and may also take atan of
// ratios that round differently; there every output may differ by one unit in
// the last place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace golden {

enum class image_kind {
  one_sign,      // one channel, integers 1 .. 255
  one_sign_fine, // one channel, multiples of 1/16 in (0, 64]
  negative,      // one channel, integers -255 .. -1
  both_signs,    // one channel, integers -255 .. 255
  orthogonal,    // one non-zero channel per pixel (or black), integers 1 .. 255
  colour,        // every channel an integer 0 .. 255
  colour_fine,   // every channel a multiple of 1/4 in [0, 256)
  parallel,      // multiples of (1, 1, 1) and (1, 2, 3): cosines that round above 1
};

struct golden_case {
  const char* name;
  std::int32_t rows, cols, channels, mask, s;
  image_kind kind;
  std::uint32_t seed;
  bool exact;
};

// Names are unique; the golden file keeps this order.
inline const std::vector<golden_case>& cases() {
  static const std::vector<golden_case> table = {
      {"gray_mask3", 12, 10, 1, 3, 0, image_kind::one_sign, 1, true},
      {"gray_mask5_s3", 14, 11, 1, 5, 3, image_kind::one_sign, 2, true},
      {"gray_mask7_s10", 16, 15, 1, 7, 10, image_kind::one_sign, 3, true},
      {"gray_fine_mask3_s1", 12, 12, 1, 3, 1, image_kind::one_sign_fine, 4, true},
      {"gray_negative_mask5_s1", 11, 13, 1, 5, 1, image_kind::negative, 5, true},
      {"gray_mask1", 6, 5, 1, 1, 0, image_kind::one_sign, 19, true},
      {"orthogonal_mask3", 12, 10, 3, 3, 0, image_kind::orthogonal, 6, true},
      {"orthogonal_mask5_s2", 13, 12, 3, 5, 2, image_kind::orthogonal, 7, true},
      {"orthogonal_mask7_s5", 15, 14, 3, 7, 5, image_kind::orthogonal, 8, true},
      {"orthogonal_4ch_mask3_s1", 10, 10, 4, 3, 1, image_kind::orthogonal, 9, true},
      {"colour_mask3", 12, 10, 3, 3, 0, image_kind::colour, 10, false},
      {"colour_mask5_s4", 15, 13, 3, 5, 4, image_kind::colour, 11, false},
      {"colour_mask3_s4", 9, 8, 3, 3, 4, image_kind::colour, 20, false},
      {"colour_mask9_s2", 14, 14, 3, 9, 2, image_kind::colour, 12, false},
      {"colour_mask11", 16, 15, 3, 11, 0, image_kind::colour, 13, false},
      {"colour_fine_mask3_s1", 12, 11, 3, 3, 1, image_kind::colour_fine, 14, false},
      {"colour_5ch_mask3_s2", 10, 9, 5, 3, 2, image_kind::colour, 15, false},
      {"two_channels_mask5", 11, 11, 2, 5, 0, image_kind::colour, 16, false},
      {"gray_both_signs_mask3_s1", 12, 10, 1, 3, 1, image_kind::both_signs, 17, false},
      {"parallel_mask3", 10, 10, 3, 3, 0, image_kind::parallel, 18, false},
  };
  return table;
}

// A 64-bit linear congruential generator, top bits only: the same numbers on
// every compiler and C library.
struct lcg {
  std::uint64_t state;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

// rows x cols x channels, column-major, channel planes one after another.
inline std::vector<double> make_image(const golden_case& c) {
  const std::size_t pixels = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
  std::vector<double> image(pixels * static_cast<std::size_t>(c.channels), 0.0);
  lcg random{0x9E3779B97F4A7C15ULL ^ c.seed};
  auto at = [&](std::size_t pixel, std::int32_t k) -> double& {
    return image[pixel + static_cast<std::size_t>(k) * pixels];
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    switch (c.kind) {
      case image_kind::one_sign: at(p, 0) = 1.0 + random.next(255); break;
      case image_kind::one_sign_fine: at(p, 0) = (1.0 + random.next(1024)) / 16.0; break;
      case image_kind::negative: at(p, 0) = -1.0 - random.next(255); break;
      case image_kind::both_signs: {
        const double v = 1.0 + random.next(255);
        at(p, 0) = random.next(2) ? v : -v;
        break;
      }
      case image_kind::orthogonal: {
        // Black for one pixel in channels + 1; its dot products are 0 as well.
        const std::uint32_t channel = random.next(static_cast<std::uint32_t>(c.channels) + 1);
        if (channel > 0) at(p, static_cast<std::int32_t>(channel) - 1) = 1.0 + random.next(255);
        break;
      }
      case image_kind::colour:
        for (std::int32_t k = 0; k < c.channels; ++k) at(p, k) = random.next(256);
        break;
      case image_kind::colour_fine:
        for (std::int32_t k = 0; k < c.channels; ++k) at(p, k) = random.next(1024) / 4.0;
        break;
      case image_kind::parallel: {
        const double scale = 1.0 + random.next(40);
        const bool grey = random.next(2);
        for (std::int32_t k = 0; k < c.channels; ++k) at(p, k) = scale * (grey ? 1.0 : k + 1.0);
        break;
      }
    }
  }
  return image;
}

}  // namespace golden
