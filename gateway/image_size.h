// Whether an image's rows x cols x channels fit the engine's counts, and the
// refusal of one that does not: shared by every host binding (the MEX
// gateway, the Python module), so that both refuse with the same words.
// Host-free: the C library and the refusal texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "refusal_messages.h"

namespace image_size {

// The engine counts elements in 32-bit signed integers.
inline constexpr std::uint64_t ELEMENT_LIMIT = std::numeric_limits<std::int32_t>::max();

// Null when `extent` (rows, cols, channels) fits; else the refusal. A
// dimension beyond the counts is named, in `failure`, even when the image
// holds no element at all (0 x 2^33); only then are the products formed,
// which cannot wrap once each factor fits.
inline const char* refusal_of(const std::uint64_t (&extent)[3], char* failure,
                              std::size_t failure_size) {
  for (int i = 0; i < 3; ++i)
    if (extent[i] > ELEMENT_LIMIT) {
      std::snprintf(failure, failure_size, refusal::TOO_LARGE_DIMENSION_FORMAT, i + 1, extent[i]);
      return failure;
    }
  if (extent[0] * extent[1] > ELEMENT_LIMIT || extent[0] * extent[1] * extent[2] > ELEMENT_LIMIT)
    return refusal::TOO_MANY_ELEMENTS;
  return nullptr;
}

}  // namespace image_size
