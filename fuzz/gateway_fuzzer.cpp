// Fuzz target for the MEX gateway of both builds, linked with the stand-in
// host and the real engine. The bytes become one call: 0 to 5 inputs, each of
// a random class, real or complex, full or sparse, of 0 to 5 dimensions with
// small sizes or a few huge ones (described without storage, and always to be
// refused), and 0 to 4 outputs requested. The call is made on vecspan32 and on
// vecspan, and each outcome is held against the argument rules as written down
// here: either the one refusal the rules give, with nothing created, or
// outputs of the image's rows x cols equal bit for bit to the direct
// reference. Built with AddressSanitizer and UndefinedBehaviorSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_values.h"
#include "direct_reference.h"
#include "refusal_messages.h"
#include "stand_in_host.h"

// The gateway source compiled once per array interface, its entry point
// renamed so that both fit in one program.
extern "C" {
void vecspan32_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void vecspan_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

namespace {

using namespace refusal;

using mex_function_type = void (*)(int, mxArray*[], int, const mxArray*[]);

constexpr std::uint64_t INT32_TOP = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t TWO_TO_31 = std::uint64_t{1} << 31;
constexpr std::uint64_t TWO_TO_32 = std::uint64_t{1} << 32;
// Arrays up to this many elements get real storage; larger ones are only
// described, and are made large enough that the gateway must refuse them.
constexpr std::uint64_t STORED_LIMIT = 4096;

// 274177 * 67280421310721 = 2^64 + 1: an element count that wraps to 1.
const std::uint64_t HUGE_DIMS[] = {46341,          65536,          INT32_TOP,
                                   TWO_TO_31,      TWO_TO_32 - 1,  TWO_TO_32,
                                   TWO_TO_32 + 1,  3037000500,     274177,
                                   67280421310721, std::uint64_t{1} << 62,
                                   std::numeric_limits<std::uint64_t>::max()};


struct input {
  array_class kind = array_class::double_class;
  bool complex = false;
  bool sparse = false;
  bool described = false;
  std::vector<std::uint64_t> dims;
  // Double storage as created, to see that the call left it alone.
  std::vector<double> real;
  std::vector<double> imag;
  mxArray* array = nullptr;
};

std::uint64_t saturating_count(const std::vector<std::uint64_t>& dims) {
  std::uint64_t count = 1;
  for (std::uint64_t d : dims) {
    if (d == 0) return 0;
    count = count > std::numeric_limits<std::uint64_t>::max() / d
                ? std::numeric_limits<std::uint64_t>::max()
                : count * d;
  }
  return count;
}

std::uint64_t pick_dim(FuzzedDataProvider& in, bool may_be_huge) {
  if (may_be_huge && in.ConsumeIntegralInRange<int>(0, 3) == 0)
    return HUGE_DIMS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(HUGE_DIMS) - 1)];
  return in.ConsumeIntegralInRange<std::uint64_t>(0, 10);
}

void fill(FuzzedDataProvider& in, std::vector<double>& values, double* storage) {
  for (std::size_t i = 0; i < values.size(); ++i) storage[i] = values[i] = fuzz_values::any(in);
}

input make_input(FuzzedDataProvider& in) {
  input a;
  static const array_class OTHER[] = {array_class::single_class, array_class::int32_class,
                                      array_class::uint8_class, array_class::logical_class,
                                      array_class::char_class};
  const int kind = in.ConsumeIntegralInRange<int>(0, 9);
  if (kind >= 5) a.kind = OTHER[kind - 5];
  a.complex = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: a.dims = {1, 1}; break;
    case 1: a.dims = {pick_dim(in, false), pick_dim(in, false)}; break;
    case 2:
      a.dims = {pick_dim(in, false), pick_dim(in, false),
                in.ConsumeIntegralInRange<std::uint64_t>(0, 5)};
      break;
    case 3:
    case 4: {
      const int count = in.ConsumeIntegralInRange<int>(0, 5);
      for (int i = 0; i < count; ++i) a.dims.push_back(pick_dim(in, true));
      break;
    }
    default:
      // The stand-in's sparse arrays are real, double and two-dimensional.
      a.kind = array_class::double_class;
      a.complex = false;
      a.sparse = true;
      a.dims = {pick_dim(in, true), pick_dim(in, true)};
  }

  const std::uint64_t count = saturating_count(a.dims);
  if (a.sparse) {
    const std::uint64_t nonzeros =
        in.ConsumeIntegralInRange<std::uint64_t>(0, std::min<std::uint64_t>(count, 8));
    a.array = host_create_sparse(a.dims[0], a.dims[1], nonzeros);
    a.real.resize(nonzeros);
    if (nonzeros > 0) fill(in, a.real, host_real(a.array));
    return a;
  }
  const bool huge_dim = std::any_of(a.dims.begin(), a.dims.end(),
                                    [](std::uint64_t d) { return d > STORED_LIMIT; });
  if (count > STORED_LIMIT || huge_dim) {
    // Too large to hold, or empty beside a huge dimension: described only (a
    // real double without storage). Pushed past the element limit when the
    // gateway could still take it, unless it is empty with outputs that are
    // small too: an accepted image must be small in elements and in pixels.
    const std::size_t plane_dims = std::min<std::size_t>(2, a.dims.size());
    const std::uint64_t plane = saturating_count(
        std::vector<std::uint64_t>(a.dims.begin(), a.dims.begin() + plane_dims));
    bool fits = count <= INT32_TOP && plane <= INT32_TOP;
    for (std::uint64_t d : a.dims) fits = fits && d <= INT32_TOP;
    if (fits && (count > STORED_LIMIT || plane > STORED_LIMIT))
      *std::max_element(a.dims.begin(), a.dims.end()) = TWO_TO_31;
    a.kind = array_class::double_class;
    a.complex = false;
    a.described = true;
    a.array = host_describe_array(a.dims.size(), a.dims.data());
    return a;
  }
  a.array = host_create_array(a.kind, a.complex, a.dims.size(), a.dims.data());
  if (a.kind == array_class::double_class && count > 0) {
    a.real.resize(count);
    fill(in, a.real, host_real(a.array));
    if (a.complex) {
      a.imag.resize(count);
      fill(in, a.imag, host_imag(a.array));
    }
  }
  return a;
}

// ---------------------------------------------------------------- the rules

// What the host reports of an array: rows, the product of the other
// dimensions (wrapping, as the host's does), the first stored value.
std::uint64_t host_m(const input& a) { return a.dims.empty() ? 1 : a.dims[0]; }
std::uint64_t host_n(const input& a) {
  std::uint64_t n = 1;
  for (std::size_t i = 1; i < a.dims.size(); ++i) n *= a.dims[i];
  return n;
}
double host_scalar(const input& a) { return a.real.empty() ? 0.0 : a.real[0]; }

bool real_double_scalar(const input& a) {
  return a.kind == array_class::double_class && !a.complex && host_m(a) * host_n(a) == 1;
}

struct verdict {
  std::optional<std::string> message;  // none: accepted
  std::int32_t rows = 0, cols = 0, channels = 0, mask = 3, s = 0;
};

verdict expected_outcome(int nlhs, const std::vector<input>& in) {
  verdict v;
  const int nrhs = static_cast<int>(in.size());
  if (nrhs < 1) return v.message = NO_INPUT, v;
  if (nlhs > 2) return v.message = TOO_MANY_OUTPUTS, v;
  if (in[0].kind != array_class::double_class) return v.message = IMAGE_NOT_DOUBLE, v;
  if (nrhs >= 2) {
    if (!real_double_scalar(in[1])) return v.message = MASK_NOT_SCALAR, v;
    const double value = host_scalar(in[1]);
    if (!(std::fabs(value) < 46340.0)) return v.message = MASK_OUT_OF_RANGE, v;
    const long long whole = static_cast<long long>(value);
    if (whole < 1 || whole > 46339 || whole % 2 == 0) return v.message = MASK_OUT_OF_RANGE, v;
    v.mask = static_cast<std::int32_t>(whole);
  }
  if (nrhs >= 3) {
    if (!real_double_scalar(in[2])) return v.message = S_NOT_SCALAR, v;
    const double value = host_scalar(in[2]);
    if (value != value) return v.message = S_NAN, v;
    if (value >= 2147483647.0)
      v.s = std::numeric_limits<std::int32_t>::max();
    else if (value <= -2147483648.0)
      v.s = std::numeric_limits<std::int32_t>::min();
    else
      v.s = static_cast<std::int32_t>(value);
  }
  const input& image = in[0];
  if (image.dims.size() > 3) return v.message = TOO_MANY_DIMENSIONS, v;
  if (image.sparse) return v.message = SPARSE_IMAGE, v;
  std::uint64_t extent[3] = {1, 1, 1};
  for (std::size_t i = 0; i < image.dims.size(); ++i) extent[i] = image.dims[i];
  for (int i = 0; i < 3; ++i)
    if (extent[i] > INT32_TOP) {
      char named[96];
      std::snprintf(named, sizeof named, TOO_LARGE_DIMENSION_FORMAT, i + 1, extent[i]);
      return v.message = named, v;
    }
  if (extent[0] * extent[1] > INT32_TOP || extent[0] * extent[1] * extent[2] > INT32_TOP)
    return v.message = TOO_MANY_ELEMENTS, v;
  v.rows = static_cast<std::int32_t>(extent[0]);
  v.cols = static_cast<std::int32_t>(extent[1]);
  v.channels = static_cast<std::int32_t>(extent[2]);
  return v;
}

// ---------------------------------------------------------------- checks

struct call_description {
  const char* module;
  int nlhs;
  const std::vector<input>* inputs;
};

void describe(const call_description& call) {
  std::fprintf(stderr, "  module %s, nlhs %d, nrhs %zu\n", call.module, call.nlhs,
               call.inputs->size());
  for (const input& a : *call.inputs) {
    std::fprintf(stderr, "  input: class %d%s%s%s, dims [", static_cast<int>(a.kind),
                 a.complex ? " complex" : "", a.sparse ? " sparse" : "",
                 a.described ? " described" : "");
    for (std::uint64_t d : a.dims)
      std::fprintf(stderr, " %llu", static_cast<unsigned long long>(d));
    std::fprintf(stderr, " ], first value %.17g\n", host_scalar(a));
  }
}

[[noreturn]] void fail(const call_description& call, const std::string& what) {
  std::fprintf(stderr, "gateway_fuzzer: %s\n", what.c_str());
  describe(call);
  std::abort();
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return out + "\"";
}

std::vector<double> stored(const double* data, std::size_t count) {
  return data ? std::vector<double>(data, data + count) : std::vector<double>();
}

std::vector<double> values_of(mxArray* array, std::size_t count) {
  return stored(host_real(array), count);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return reference::first_difference(a, b) < 0;
}

void check_output(const call_description& call, mxArray* slot, std::size_t index,
                  const verdict& v, const std::vector<double>& expected, const char* name) {
  if (slot == nullptr || index >= host_output_count() || slot != host_output(index))
    fail(call, std::string(name) + " is not the matrix that the host created for it");
  const std::vector<std::uint64_t> shape(host_dimensions(slot),
                                         host_dimensions(slot) + host_dimension_count(slot));
  const std::vector<std::uint64_t> plane = {static_cast<std::uint64_t>(v.rows),
                                            static_cast<std::uint64_t>(v.cols)};
  if (shape != plane) fail(call, std::string(name) + " is not rows x cols");
  const std::vector<double> actual = values_of(slot, expected.size());
  if (const long long at = reference::first_difference(actual, expected); at >= 0)
    fail(call, std::string(name) + " differs from the reference at element " +
                   std::to_string(at));
}

void run_and_check(mex_function_type mex_function, const char* module, int nlhs,
                   const std::vector<input>& inputs, const verdict& v,
                   const reference::Result* expected) {
  const call_description call{module, nlhs, &inputs};
  std::vector<const mxArray*> prhs;
  for (const input& a : inputs) prhs.push_back(a.array);
  mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
  host_release_outputs();
  bool refused = false;
  std::string message;
  try {
    mex_function(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  } catch (const host_error& error) {
    refused = true;
    message = error.what();
  } catch (const std::exception& error) {
    fail(call, std::string("a C++ exception left mexFunction: ") + error.what());
  }

  for (const input& a : inputs) {
    if (a.described) continue;
    if (!same_bits(values_of(a.array, a.real.size()), a.real))
      fail(call, "an input's storage was changed");
    if (a.complex && !same_bits(stored(host_imag(a.array), a.imag.size()), a.imag))
      fail(call, "an input's imaginary parts were changed");
  }

  if (v.message) {
    if (!refused) fail(call, std::string("accepted; expected ") + quoted(*v.message));
    if (message != *v.message)
      fail(call, "refused with " + quoted(message) + "; expected " + quoted(*v.message));
    if (host_output_count() != 0) fail(call, "a refused call created an output");
    for (mxArray* slot : plhs)
      if (slot != nullptr) fail(call, "a refused call filled an output slot");
  } else {
    if (refused) fail(call, "refused with " + quoted(message) + "; expected it to be accepted");
    const bool want_direction = nlhs == 2;
    if (host_output_count() != (want_direction ? 2u : 1u))
      fail(call, "wrong number of matrices created");
    check_output(call, plhs[0], 0, v, expected->magnitude, "magnitude");
    if (want_direction) check_output(call, plhs[1], 1, v, expected->direction, "direction");
    else if (plhs[1] != nullptr) fail(call, "direction slot filled without being requested");
    if (plhs[2] != nullptr || plhs[3] != nullptr) fail(call, "a slot beyond the second was filled");
  }
  host_release_outputs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int nrhs = in.ConsumeIntegralInRange<int>(0, 5);
  const int nlhs = in.ConsumeIntegralInRange<int>(0, 4);
  std::vector<input> inputs;
  for (int i = 0; i < nrhs; ++i) inputs.push_back(make_input(in));

  const verdict v = expected_outcome(nlhs, inputs);
  // Set to see each call when replaying an input by hand.
  static const bool verbose = std::getenv("VECSPAN_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    describe({"any", nlhs, &inputs});
    std::fprintf(stderr, "  expected: %s (rows %d, cols %d, channels %d, mask %d, s %d)\n",
                 v.message ? quoted(*v.message).c_str() : "accepted", v.rows, v.cols, v.channels,
                 v.mask, v.s);
  }
  reference::Result expected;
  if (!v.message) {
    const std::size_t plane = static_cast<std::size_t>(v.rows) * v.cols;
    if (v.rows < v.mask || v.cols < v.mask) {
      // No window fits (the reference would still walk every row of an
      // empty 2147483647 x 0 image).
      expected.magnitude.assign(plane, 0.0);
      expected.direction.assign(plane, 0.0);
    } else {
      // Every image that can be accepted is small: larger ones are never stored.
      std::vector<double> image(inputs[0].real);
      image.resize(plane * v.channels);
      expected = direct_reference_scan(image, v.rows, v.cols, v.channels, v.mask, v.s);
    }
  }

  run_and_check(vecspan_mexFunction, "vecspan", nlhs, inputs, v, &expected);
  // The 32-bit interface shows a dimension of 2^32 or more narrowed, as
  // something else; a host never hands such an array to a 32-bit module.
  bool narrow_ok = true;
  if (!inputs.empty())
    for (std::uint64_t d : inputs[0].dims) narrow_ok = narrow_ok && d < TWO_TO_32;
  if (narrow_ok) run_and_check(vecspan32_mexFunction, "vecspan32", nlhs, inputs, v, &expected);

  for (const input& a : inputs) host_destroy(a.array);
  return 0;
}
