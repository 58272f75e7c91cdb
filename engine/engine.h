// vecspan gradient engine: the one entry point that a host gateway calls.
//
// The engine is host-free C++17. It reads an image held in memory, writes two
// caller-owned output arrays and owns nothing beyond the scratch of one call.
// Everything of it sits in namespace vecspan_engine.
#pragma once

#include <cstdint>
#include <exception>

namespace vecspan_engine {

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
// Preconditions, checked on entry (scan_argument_error when violated, before
// anything is written): rows, cols, channels >= 0; rows*cols and
// rows*cols*channels at most 2147483647; mask odd and in [1, MAX_MASK].
//
// Scratch is one block, allocated once per call and only when at least one
// pixel qualifies; scan_scratch_bytes gives its exact size. If it cannot be
// obtained, std::bad_alloc propagates, nothing has been written to the outputs
// and nothing stays allocated.
//
// Its size: the image is scanned in strips of W output columns, W =
// strip_columns(cols - mask + 1, mask) in image_scan.h (kept rows of at most
// 512 pixels holding about 384 KB of kept distances, at least 8 columns, at
// most what the image has). With the kept row width P = W + mask - 1 and
// n = mask^2 the block is
//   8 * P * ((mask-1) * mask^2 + mask*(mask-1)/2)   kept distances
// + 8 * P * mask * (channels + 1)                   the last mask image rows
// + 8 * P                                           a row of -1
// + 8 * mask * (2*mask*(mask-1) + n)                row pointers
// + 69 * n + 1                                      kept ranks, pruning, places
// + 16 * mask * (mask - 1)                          directions per offset
// + 4 * n * (n - 1) + n                             rows searched again (masks
//                                                   up to 51; beyond, none)
// + P * ((mask-1) * mask^2 + mask*(mask-1)/2)       the memo of exact kept
//                                                   distances (masks 5 to 15
//                                                   with 2 channels or more)
// + 18 * mask * 4 * floor((2*n + 7) / 4)            candidate passes (mask 15
//                                                   with 2 channels or more)
// bytes, each of the 23 arrays rounded up to 16 bytes: it grows with
// mask^3 * P for the distances and mask * P * channels for the image rows,
// and with 4 * mask^4 for the rows that pruning passes copy (at large masks
// with deep pruning, one window's table instead; see keeps_window_table in
// scan_plan.h). The scratch-sizes table of docs/performance.md, generated from
// scan_scratch_bytes, gives the sizes with 3 channels from mask 1 to 51.
// What scan_image throws for arguments outside its range. what() is a fixed
// text, never a heap string: the engine needs only the C++ support library
// (operator new, exceptions, type information), which a MEX file can carry
// inside itself, and none of the rest of libstdc++, whose version the host
// decides.
class scan_argument_error : public std::exception {
 public:
  explicit scan_argument_error(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;  // a string literal
};

void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction);

// Largest window side whose vector count mask*mask fits a 32-bit signed count.
constexpr std::int32_t MAX_MASK = 46339;

// Bytes of scratch that scan_image allocates for these arguments (0 when no
// pixel qualifies); the arguments must satisfy scan_image's preconditions. The
// scratch does not depend on s. Pure arithmetic, saturating at UINT64_MAX for a
// block that could never exist. It lets a host refuse a call before any of that
// memory is committed.
std::uint64_t scan_scratch_bytes(std::int32_t rows, std::int32_t cols, std::int32_t channels,
                                 std::int32_t mask);

}  // namespace vecspan_engine
