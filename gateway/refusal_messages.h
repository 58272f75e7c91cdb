// The texts with which the gateway refuses a call, in the order of its tests.
// The gateway, its tests and the fuzzer all take them from here.
//
// The first three end in a line feed and the others do not. Those three are
// the function's oldest messages, and MATLAB code written against them
// compares the text exactly, line feed included; the later ones were added
// without one. The difference is kept on purpose.
#pragma once

#include <cinttypes>

namespace refusal {

constexpr const char* NO_INPUT = "At least one input argument required.\n";
constexpr const char* TOO_MANY_OUTPUTS = "Too many output arguments.\n";
constexpr const char* IMAGE_NOT_DOUBLE = "Input image should be double.\n";
constexpr const char* MASK_NOT_SCALAR = "Input mask must be a scalar.";
constexpr const char* MASK_OUT_OF_RANGE = "Input mask must be an odd integer from 1 to 46339.";
constexpr const char* S_NOT_SCALAR = "Input s must be a scalar.";
constexpr const char* S_NAN = "Input s must not be NaN.";
constexpr const char* TOO_MANY_DIMENSIONS = "Input image can not have more than 3 dimensions!";
constexpr const char* SPARSE_IMAGE = "Input image must be full, not sparse.";
// printf format: the dimension's position (1 for rows), then its extent as
// a std::uint64_t.
constexpr const char* TOO_LARGE_DIMENSION_FORMAT =
    "Input image dimension %d is %" PRIu64 ", more than 2147483647.";
constexpr const char* TOO_MANY_ELEMENTS =
    "Input image can not have more than 2147483647 elements.";
// printf format: the mask, then the bytes of scratch it needs.
constexpr const char* NOT_ENOUGH_MEMORY_FORMAT =
    "Not enough memory for mask %d: it needs %.3g bytes of scratch.";
// printf format: the bytes of the outputs as the host holds them, then those
// of the scratch beside them.
constexpr const char* NOT_ENOUGH_MEMORY_FOR_OUTPUTS_FORMAT =
    "Not enough memory for the outputs: they need %.3g bytes besides %.3g bytes of scratch.";

}  // namespace refusal
