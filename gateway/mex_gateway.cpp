// vecspan MEX gateway: the two entry points that the host sees.
//
// One source for every build. VECSPAN_ARRAY_API=700 gives vecspan32 (32-bit
// dimensions), VECSPAN_ARRAY_API=730 gives vecspan (large arrays), and
// VECSPAN_OCTAVE builds against Octave's own mex.h.
//
// mexFunction only tests the arguments (first failing test wins, each with
// its fixed message), applies the defaults, creates the outputs and makes one
// call into the engine. Nothing is copied and nothing is kept between calls.
//
// VECSPAN_MEX_SUPPLIES_API_VERSION: the host's build tool links a
// mexfilerequiredapiversion of its own into every MEX file (MATLAB's mex
// does), so the gateway leaves its own out; two in one link are a duplicate
// definition. Every other build (the cross-built .mexw64, the .mexa64,
// Octave, the tests) compiles ours.

#if defined(VECSPAN_OCTAVE)
#include <mex.h>
#else
#include "host_api.h"
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <type_traits>

#include "engine.h"
#include "image_size.h"
#include "memory_check.h"
#include "refusal_messages.h"

#if defined(_WIN32)
#define VECSPAN_EXPORT __declspec(dllexport)
#else
#define VECSPAN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The build's array interface: the width at which a dimension is read, the
// three operations that come in its variant, and the version it reports.
#if defined(VECSPAN_OCTAVE)
using dimension_type = mwSize;  // signed 64-bit in Octave
// Octave never asks, but a vecspan32 built for it still says what it is.
#if defined(VECSPAN_ARRAY_API) && VECSPAN_ARRAY_API == 700
[[maybe_unused]] constexpr unsigned int TARGET_API_VERSION = 0x07000000;
#else
[[maybe_unused]] constexpr unsigned int TARGET_API_VERSION = 0;
#endif
std::int32_t dimension_count(const mxArray* array) {
  return static_cast<std::int32_t>(mxGetNumberOfDimensions(array));
}
const dimension_type* dimension_array(const mxArray* array) { return mxGetDimensions(array); }
mxArray* create_output(std::int32_t rows, std::int32_t cols) {
  return mxCreateDoubleMatrix(rows, cols, mxREAL);
}
#elif VECSPAN_ARRAY_API == 700
using dimension_type = std::int32_t;
[[maybe_unused]] constexpr unsigned int TARGET_API_VERSION = 0x07000000;
std::int32_t dimension_count(const mxArray* array) { return mxGetNumberOfDimensions_700(array); }
const dimension_type* dimension_array(const mxArray* array) { return mxGetDimensions_700(array); }
mxArray* create_output(std::int32_t rows, std::int32_t cols) {
  return mxCreateDoubleMatrix_700(rows, cols, mxREAL);
}
#elif VECSPAN_ARRAY_API == 730
using dimension_type = std::size_t;
[[maybe_unused]] constexpr unsigned int TARGET_API_VERSION = 0;
std::int32_t dimension_count(const mxArray* array) {
  return static_cast<std::int32_t>(mxGetNumberOfDimensions_730(array));
}
const dimension_type* dimension_array(const mxArray* array) { return mxGetDimensions_730(array); }
mxArray* create_output(std::int32_t rows, std::int32_t cols) {
  return mxCreateDoubleMatrix_730(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                                  mxREAL);
}
#else
#error "mex_gateway.cpp: define VECSPAN_ARRAY_API as 700 or 730, or VECSPAN_OCTAVE"
#endif

[[maybe_unused]] constexpr unsigned int BUILT_BY_RELEASE = 0x0002017B;

static_assert(vecspan_engine::MAX_MASK == 46339, "the mask message names the engine's largest mask");

// What an accepted call hands to the engine, besides the outputs.
struct scan_arguments {
  const double* image;
  std::int32_t rows;
  std::int32_t cols;
  std::int32_t channels;
  std::int32_t mask;
  std::int32_t s;
};

// The host's own notion of a double scalar: class double, real, one element.
bool is_real_double_scalar(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) &&
         static_cast<std::uint64_t>(mxGetN(array)) * static_cast<std::uint64_t>(mxGetM(array)) ==
             1;
}

// Tests the arguments in their fixed order and fills `call` from them.
// Returns the message of the first failed test, or null when all pass; a
// message that names a value is written into `failure`.
const char* read_arguments(int nlhs, int nrhs, const mxArray* prhs[], scan_arguments& call,
                           char* failure, std::size_t failure_size) {
  if (nrhs < 1) return refusal::NO_INPUT;
  if (nlhs > 2) return refusal::TOO_MANY_OUTPUTS;
  const mxArray* image = prhs[0];
  if (!mxIsDouble(image)) return refusal::IMAGE_NOT_DOUBLE;

  call.mask = 3;
  if (nrhs >= 2) {
    if (!is_real_double_scalar(prhs[1])) return refusal::MASK_NOT_SCALAR;
    // Compared as a double: NaN, infinities and values far outside int32
    // never reach a conversion that could not hold them.
    const double value = mxGetScalar(prhs[1]);
    const double whole = std::trunc(value);
    if (!std::isfinite(value) || whole < 1.0 || whole > vecspan_engine::MAX_MASK ||
        std::fmod(whole, 2.0) == 0.0)
      return refusal::MASK_OUT_OF_RANGE;
    call.mask = static_cast<std::int32_t>(whole);
  }

  call.s = 0;
  if (nrhs >= 3) {
    if (!is_real_double_scalar(prhs[2])) return refusal::S_NOT_SCALAR;
    const double value = mxGetScalar(prhs[2]);
    if (std::isnan(value)) return refusal::S_NAN;
    // Saturating: a count beyond the int32 range asks for "all passes" or
    // "none", which the range ends already mean.
    if (value >= 2147483647.0)
      call.s = std::numeric_limits<std::int32_t>::max();
    else if (value <= -2147483648.0)
      call.s = std::numeric_limits<std::int32_t>::min();
    else
      call.s = static_cast<std::int32_t>(value);
  }

  const std::int32_t count = dimension_count(image);
  if (count > 3) return refusal::TOO_MANY_DIMENSIONS;
  // Sparse storage holds only the nonzero values, fewer than the engine reads.
  if (mxIsSparse(image)) return refusal::SPARSE_IMAGE;

  // Each element read as an unsigned count of the build's width, then
  // widened: no host makes a dimension negative, and one that a signed
  // interface shows negative is refused, and named, as the count its bits
  // hold (2^31 in a 32-bit element, as in the 64-bit one). Only the elements
  // that exist are read; a missing one counts 1.
  const dimension_type* dims = dimension_array(image);
  std::uint64_t extent[3] = {1, 1, 1};
  using count_type = std::make_unsigned_t<dimension_type>;
  for (std::int32_t i = 0; i < count; ++i)
    extent[i] = static_cast<std::uint64_t>(static_cast<count_type>(dims[i]));
  if (const char* problem = image_size::refusal_of(extent, failure, failure_size)) return problem;

  call.image = mxGetPr(image);
  call.rows = static_cast<std::int32_t>(extent[0]);
  call.cols = static_cast<std::int32_t>(extent[1]);
  call.channels = static_cast<std::int32_t>(extent[2]);
  return nullptr;
}

// How many copies of each output the host holds at the peak of a call:
// Octave copies every output into a value of its own as the call returns
// (1.15 GB of outputs raise its peak by 2.30 GB); MATLAB keeps the matrix
// that the gateway created.
#if defined(VECSPAN_OCTAVE)
constexpr std::uint64_t HELD_OUTPUT_COPIES = 2;
#else
constexpr std::uint64_t HELD_OUTPUT_COPIES = 1;
#endif

// Returns false, with the message in `failure`, for a call that does not fit
// in the memory that the system reports available (memory_check.h).
bool memory_fits(const scan_arguments& call, bool want_direction, std::uint64_t scratch_bytes,
                 char* failure, std::size_t failure_size) {
  const std::uint64_t outputs = want_direction ? 2 : 1;
  // At most 2 * 8 * (2^31 - 1) * 2 bytes: no overflow.
  const std::uint64_t output_bytes = static_cast<std::uint64_t>(call.rows) *
                                     static_cast<std::uint64_t>(call.cols) * sizeof(double) *
                                     outputs * HELD_OUTPUT_COPIES;
  return memory_check::call_fits(call.mask, scratch_bytes, output_bytes, failure, failure_size);
}

// Runs the engine. Returns false, with the message in `failure`, when it threw:
// no C++ exception may cross into the host.
bool run_engine(const scan_arguments& call, std::uint64_t scratch_bytes, bool want_direction,
                double* magnitude, double* direction, char* failure,
                std::size_t failure_size) {
  try {
    vecspan_engine::scan_image(call.image, call.rows, call.cols, call.channels, call.mask,
                               call.s, want_direction, magnitude, direction);
    return true;
  } catch (const std::bad_alloc&) {
    memory_check::describe_missing_scratch(failure, failure_size, call.mask, scratch_bytes);
  } catch (const std::exception& error) {
    std::snprintf(failure, failure_size, "Internal error in vecspan: %s", error.what());
  } catch (...) {
    std::snprintf(failure, failure_size, "Internal error in vecspan: unknown exception");
  }
  return false;
}

}  // namespace

extern "C" VECSPAN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
  scan_arguments call;
  char refusal[128];
  if (const char* problem = read_arguments(nlhs, nrhs, prhs, call, refusal, sizeof refusal)) {
    mexErrMsgTxt(problem);
    return;
  }
  const std::uint64_t scratch_bytes =
      vecspan_engine::scan_scratch_bytes(call.rows, call.cols, call.channels, call.mask);
  const bool want_direction = nlhs == 2;
  if (!memory_fits(call, want_direction, scratch_bytes, refusal, sizeof refusal)) {
    mexErrMsgTxt(refusal);
    return;
  }

  // Created also when no output is requested: the host shows it as ans.
  plhs[0] = create_output(call.rows, call.cols);
  double* magnitude = mxGetPr(plhs[0]);
  double* direction = nullptr;
  if (want_direction) {
    plhs[1] = create_output(call.rows, call.cols);
    direction = mxGetPr(plhs[1]);
  }

  // The message is raised outside the handler that built it, so that the
  // host's way of ending the call never runs inside a C++ catch block.
  char failure[256];
  if (!run_engine(call, scratch_bytes, want_direction, magnitude, direction, failure,
                  sizeof failure))
    mexErrMsgTxt(failure);
}

#if !defined(VECSPAN_MEX_SUPPLIES_API_VERSION)
extern "C" VECSPAN_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel,
                                                         unsigned int* target_api_ver) {
  *built_by_rel = BUILT_BY_RELEASE;
  *target_api_ver = TARGET_API_VERSION;
}
#endif
