// The scan with a full table build at every pixel: the yardstick that shows
// what keeping distances saves. Benchmark-only.
#pragma once

#include <cstdint>

// Same contract and same results, bit for bit, as scan_image (engine.h) for an
// odd mask and a non-empty image; the arguments are trusted.
void scan_image_full_build(const double* image, std::int32_t rows,
                           std::int32_t cols, std::int32_t channels,
                           std::int32_t mask, std::int32_t s,
                           bool want_direction, double* magnitude,
                           double* direction);

// Distances that the previous engine computes per pixel, averaged over the
// image: one full build per image row and a slide at every other pixel (slide
// true), or a full build everywhere (slide false, the full-build scan).
double distances_per_pixel(std::int32_t cols, std::int32_t mask, bool slide);
