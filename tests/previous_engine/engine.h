// Frozen copy of the engine before distances were kept across image rows:
// the reference that the shipped engine must equal. Test-only.
// vecspan gradient engine: the one entry point that a host gateway calls.
//
// The engine is host-free C++17. It reads an image held in memory, writes two
// caller-owned output arrays and owns nothing beyond the scratch of one call.
#pragma once

#include <cstdint>

namespace previous_engine {

// Robust vector gradient of a column-major image.
//
//   image      rows * cols * channels doubles, element (r, c, k) at
//              r + c*rows + k*rows*cols; only read.
//   mask       odd window side, 1 <= mask <= MAX_MASK.
//   s          pruning passes; 0 or less means none. Any value is accepted:
//              passes stop as soon as one finds no pair, so a huge s costs no
//              more than mask*mask/2 passes.
//   magnitude  rows * cols doubles, zero-filled by the caller.
//   direction  rows * cols doubles, zero-filled by the caller; touched only when
//              want_direction is true (may be null otherwise).
//
// Every pixel whose whole mask x mask window lies inside the image receives the
// distance of its final pair in magnitude (-1 when no pair is left) and, when
// wanted, the angle of that pair in direction, in (-pi/2, pi/2]. A window that
// never had a pair (mask 1, or every distance NaN or at most -1) has no pair
// to take an angle from; its direction is NaN, so that it cannot be mistaken
// for a horizontal edge. The border (mask-1)/2 pixels wide is not written.
//
// Preconditions, checked on entry (std::invalid_argument when violated, before
// anything is written): rows, cols, channels >= 0; rows*cols and
// rows*cols*channels at most 2147483647; mask odd and in [1, MAX_MASK].
//
// Scratch (about 8*mask^4 bytes) is allocated once, and only when at least one
// pixel qualifies. If it cannot be obtained, std::bad_alloc propagates, nothing
// has been written to the outputs and nothing stays allocated.
void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction);

// Largest window side whose vector count mask*mask fits a 32-bit signed count.
constexpr std::int32_t MAX_MASK = 46339;

}  // namespace previous_engine
