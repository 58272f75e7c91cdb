// The MEX gateway, loaded as the host loads it: each module by path, its two
// exports resolved by name, called with arrays of our stand-in host.
//
// Four modules: vecspan32 and vecspan with the real engine, and a probe of
// each, the same gateway linked with a recording engine (probe.h). Refusals
// and accepted calls run on all four; outputs are compared bit for bit with a
// direct call of scan_image, arguments are read back from the probes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "module_loader.h"
#include "module_paths.h"
#include "probe.h"
#include "stand_in_host.h"

namespace {

// ---------------------------------------------------------------- modules

extern "C" {
typedef void (*mex_function_type)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
typedef void (*version_function_type)(unsigned int* built_by_rel, unsigned int* target_api_ver);
}

struct module_entry {
  const char* name;
  const char* path_variable;  // overrides the built path when set
  const char* built_path;
  int api;  // 700 or 730
  bool probe;
};

const module_entry MODULES[] = {
    {"vecspan32", "VECSPAN_MODULE_VECSPAN32", VECSPAN32_MODULE_PATH, 700, false},
    {"vecspan", "VECSPAN_MODULE_VECSPAN", VECSPAN_MODULE_PATH, 730, false},
    {"vecspan32_probe", "VECSPAN_MODULE_VECSPAN32_PROBE", VECSPAN32_PROBE_PATH, 700, true},
    {"vecspan_probe", "VECSPAN_MODULE_VECSPAN_PROBE", VECSPAN_PROBE_PATH, 730, true},
};

struct loaded_module {
  mex_function_type mex_function = nullptr;
  version_function_type version = nullptr;
  probe_take_function take = nullptr;  // probes only
  probe_fail_next_function fail_next = nullptr;
  probe_scratch_next_function scratch_next = nullptr;
  std::string error;  // why it could not be used
};

template <class F>
F resolve(module_handle handle, const char* name, std::string& error) {
  void* address = find_export(handle, name);
  if (address == nullptr) error += std::string("no export ") + name + "; ";
  return reinterpret_cast<F>(address);
}

// Loaded once per process and never unloaded, as the host keeps a MEX file.
const loaded_module& load(const module_entry& entry) {
  static std::map<std::string, loaded_module> loaded;
  auto found = loaded.find(entry.name);
  if (found != loaded.end()) return found->second;
  loaded_module& module = loaded[entry.name];
  const char* override_path = std::getenv(entry.path_variable);
  const std::string path = override_path != nullptr ? override_path : entry.built_path;
  const module_handle handle = open_module(path);
  if (handle == nullptr) {
    module.error = "cannot load " + path + ": " + loader_error();
    return module;
  }
  module.mex_function = resolve<mex_function_type>(handle, "mexFunction", module.error);
  module.version = resolve<version_function_type>(handle, "mexfilerequiredapiversion",
                                                  module.error);
  if (entry.probe) {
    module.take = resolve<probe_take_function>(handle, PROBE_TAKE_NAME, module.error);
    module.fail_next = resolve<probe_fail_next_function>(handle, PROBE_FAIL_NEXT_NAME,
                                                         module.error);
    module.scratch_next = resolve<probe_scratch_next_function>(handle, PROBE_SCRATCH_NEXT_NAME,
                                                               module.error);
  }
  return module;
}

// ---------------------------------------------------------------- arrays

struct array_deleter {
  void operator()(mxArray* array) const { host_destroy(array); }
};
using owned_array = std::unique_ptr<mxArray, array_deleter>;
using dims_list = std::vector<std::uint64_t>;

constexpr std::uint64_t TWO_TO_31 = std::uint64_t{1} << 31;

// Fills doubles with a fixed pseudo-random pattern of 8-bit pixel values,
// with a few repeats so that ties occur.
void fill_pattern(double* values, std::size_t count, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1u;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    values[i] = static_cast<double>((state >> 24) % 7 == 0 ? 128 : (state >> 24));
  }
}

std::size_t count_of(const dims_list& dims) {
  std::size_t count = 1;
  for (std::uint64_t d : dims) count *= d;
  return count;
}

owned_array image(dims_list dims, std::uint32_t seed = 1) {
  owned_array array(host_create_array(array_class::double_class, false, dims.size(), dims.data()));
  if (double* real = host_real(array.get())) fill_pattern(real, count_of(dims), seed);
  return array;
}

owned_array complex_image(dims_list dims) {
  owned_array array(host_create_array(array_class::double_class, true, dims.size(), dims.data()));
  fill_pattern(host_real(array.get()), count_of(dims), 2);
  fill_pattern(host_imag(array.get()), count_of(dims), 3);
  return array;
}

owned_array zeros(dims_list dims) {
  return owned_array(host_create_array(array_class::double_class, false, dims.size(),
                                       dims.data()));
}

owned_array of_class(array_class kind, dims_list dims = {1, 1}) {
  return owned_array(host_create_array(kind, false, dims.size(), dims.data()));
}

owned_array scalar(double value) {
  owned_array array = zeros({1, 1});
  host_real(array.get())[0] = value;
  return array;
}

owned_array complex_scalar(double value) {
  const dims_list dims = {1, 1};
  owned_array array(host_create_array(array_class::double_class, true, 2, dims.data()));
  host_real(array.get())[0] = value;
  host_imag(array.get())[0] = 1.0;
  return array;
}

owned_array described(dims_list dims) {
  return owned_array(host_describe_array(dims.size(), dims.data()));
}

owned_array sparse(std::uint64_t rows, std::uint64_t cols, std::size_t nonzeros) {
  return owned_array(host_create_sparse(rows, cols, nonzeros));
}

template <class... A>
std::vector<owned_array> args(A&&... arrays) {
  std::vector<owned_array> list;
  (list.push_back(std::forward<A>(arrays)), ...);
  return list;
}

using inputs_builder = std::function<std::vector<owned_array>()>;

// ---------------------------------------------------------------- calls

std::uint64_t bits(double value) {
  std::uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

struct slot {
  bool filled = false;
  bool created_by_host = false;  // one of the matrices the call made
  dims_list shape;
  const double* data = nullptr;  // address only: released after the call
  std::vector<double> values;
};

struct outcome {
  bool refused = false;
  std::string message;
  std::size_t created = 0;
  slot slots[2];
  bool slot_beyond_written = false;
  scan_record record{};
};

// One call as the host makes it. Everything the call created is copied out
// and released before returning.
outcome run_call(const loaded_module& module, int nlhs, const std::vector<owned_array>& inputs) {
  host_release_outputs();
  scan_record discard;
  if (module.take) module.take(&discard);

  std::vector<const mxArray*> prhs;
  for (const owned_array& array : inputs) prhs.push_back(array.get());
  mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
  outcome result;
  try {
    module.mex_function(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  } catch (const host_error& error) {
    result.refused = true;
    result.message = error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "a C++ exception left mexFunction: " << error.what();
  }
  result.created = host_output_count();
  for (int i = 0; i < 2; ++i) {
    if (plhs[i] == nullptr) continue;
    slot& out = result.slots[i];
    out.filled = true;
    for (std::size_t k = 0; k < result.created; ++k)
      if (host_output(k) == plhs[i]) out.created_by_host = true;
    if (!out.created_by_host) continue;
    out.shape.assign(host_dimensions(plhs[i]),
                     host_dimensions(plhs[i]) + host_dimension_count(plhs[i]));
    out.data = host_real(plhs[i]);
    if (out.data) out.values.assign(out.data, out.data + count_of(out.shape));
  }
  result.slot_beyond_written = plhs[2] != nullptr || plhs[3] != nullptr;
  host_release_outputs();
  if (module.take) module.take(&result.record);
  return result;
}

// ---------------------------------------------------------------- messages

const char* const NO_INPUT = "At least one input argument required.\n";
const char* const TOO_MANY_OUTPUTS = "Too many output arguments.\n";
const char* const IMAGE_NOT_DOUBLE = "Input image should be double.\n";
const char* const MASK_NOT_SCALAR = "Input mask must be a scalar.";
const char* const S_NOT_SCALAR = "Input s must be a scalar.";
const char* const TOO_MANY_DIMENSIONS = "Input image can not have more than 3 dimensions!";
const char* const MASK_OUT_OF_RANGE = "Input mask must be an odd integer from 1 to 46339.";
const char* const S_NAN = "Input s must not be NaN.";
const char* const SPARSE_IMAGE = "Input image must be full, not sparse.";
const char* const TOO_MANY_ELEMENTS = "Input image can not have more than 2147483647 elements.";

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- fixture

// Names the module in test names and failure reports.
void PrintTo(const module_entry& entry, std::ostream* out) { *out << entry.name; }

class ModuleTest : public ::testing::TestWithParam<module_entry> {
 protected:
  void SetUp() override {
    module_ = &load(GetParam());
    ASSERT_TRUE(module_->error.empty()) << module_->error;
  }
  bool probe() const { return GetParam().probe; }
  int api() const { return GetParam().api; }
  outcome call(int nlhs, const std::vector<owned_array>& inputs) const {
    return run_call(*module_, nlhs, inputs);
  }
  const loaded_module* module_ = nullptr;
};

std::string module_name(const ::testing::TestParamInfo<module_entry>& info) {
  return info.param.name;
}

// Every module; the two with the real engine; the two probes.
class Gateway : public ModuleTest {};
class GatewayWithEngine : public ModuleTest {};
class GatewayProbe : public ModuleTest {};

// ---------------------------------------------------------------- refusals

struct refusal_case {
  const char* name;
  int nlhs;
  inputs_builder inputs;
  const char* message;
  bool large_array_only;  // needs a dimension that the 32-bit interface cannot hold
};

const refusal_case REFUSALS[] = {
    // No input, whatever the outputs.
    {"no input, no output", 0, [] { return args(); }, NO_INPUT, false},
    {"no input, one output", 1, [] { return args(); }, NO_INPUT, false},
    {"no input, three outputs", 3, [] { return args(); }, NO_INPUT, false},
    // Outputs before the image.
    {"three outputs, good image", 3, [] { return args(image({5, 5})); }, TOO_MANY_OUTPUTS, false},
    {"three outputs, uint8 image", 3,
     [] { return args(of_class(array_class::uint8_class, {5, 5})); }, TOO_MANY_OUTPUTS, false},
    // The image class.
    {"uint8 image", 1, [] { return args(of_class(array_class::uint8_class, {5, 5})); },
     IMAGE_NOT_DOUBLE, false},
    {"single image", 1, [] { return args(of_class(array_class::single_class, {5, 5})); },
     IMAGE_NOT_DOUBLE, false},
    {"int32 image", 1, [] { return args(of_class(array_class::int32_class, {5, 5})); },
     IMAGE_NOT_DOUBLE, false},
    {"logical image", 2,
     [] { return args(of_class(array_class::logical_class, {5, 5}), scalar(3)); },
     IMAGE_NOT_DOUBLE, false},
    {"char image", 1, [] { return args(of_class(array_class::char_class, {1, 5})); },
     IMAGE_NOT_DOUBLE, false},
    {"uint8 4-D image with a bad mask", 1,
     [] { return args(of_class(array_class::uint8_class, {2, 2, 2, 2}), scalar(NaN)); },
     IMAGE_NOT_DOUBLE, false},
    // mask: one message for its three scalar tests.
    {"mask int32", 1,
     [] { return args(image({5, 5}), of_class(array_class::int32_class)); }, MASK_NOT_SCALAR,
     false},
    {"mask complex", 1, [] { return args(image({5, 5}), complex_scalar(3)); }, MASK_NOT_SCALAR,
     false},
    {"mask empty", 1, [] { return args(image({5, 5}), zeros({0, 0})); }, MASK_NOT_SCALAR, false},
    {"mask 1x2", 1, [] { return args(image({5, 5}), zeros({1, 2})); }, MASK_NOT_SCALAR, false},
    {"mask 1x1x2", 1, [] { return args(image({5, 5}), zeros({1, 1, 2})); }, MASK_NOT_SCALAR,
     false},
    {"bad mask and bad s", 2,
     [] { return args(image({5, 5}), zeros({1, 2}), complex_scalar(1)); }, MASK_NOT_SCALAR,
     false},
    // mask: our range test, after truncation toward zero.
    {"mask NaN", 1, [] { return args(image({5, 5}), scalar(NaN)); }, MASK_OUT_OF_RANGE, false},
    {"mask +Inf", 1, [] { return args(image({5, 5}), scalar(INF)); }, MASK_OUT_OF_RANGE, false},
    {"mask -Inf", 1, [] { return args(image({5, 5}), scalar(-INF)); }, MASK_OUT_OF_RANGE, false},
    {"mask 2.9 is 2, even", 1, [] { return args(image({5, 5}), scalar(2.9)); },
     MASK_OUT_OF_RANGE, false},
    {"mask 4", 1, [] { return args(image({5, 5}), scalar(4)); }, MASK_OUT_OF_RANGE, false},
    {"mask 0.5 is 0", 1, [] { return args(image({5, 5}), scalar(0.5)); }, MASK_OUT_OF_RANGE,
     false},
    {"mask 0", 1, [] { return args(image({5, 5}), scalar(0)); }, MASK_OUT_OF_RANGE, false},
    {"mask -1", 1, [] { return args(image({5, 5}), scalar(-1)); }, MASK_OUT_OF_RANGE, false},
    {"mask 46340", 1, [] { return args(image({5, 5}), scalar(46340)); }, MASK_OUT_OF_RANGE,
     false},
    {"mask 46341", 1, [] { return args(image({5, 5}), scalar(46341)); }, MASK_OUT_OF_RANGE,
     false},
    {"mask 2^40", 1, [] { return args(image({5, 5}), scalar(std::ldexp(1.0, 40))); },
     MASK_OUT_OF_RANGE, false},
    {"mask 2^31+1, odd beyond int32", 1,
     [] { return args(image({5, 5}), scalar(2147483649.0)); }, MASK_OUT_OF_RANGE, false},
    {"mask even with a bad s", 1,
     [] { return args(image({5, 5}), scalar(2), zeros({0, 0})); }, MASK_OUT_OF_RANGE, false},
    // s: the same three scalar tests, then NaN.
    {"s int32", 1,
     [] { return args(image({5, 5}), scalar(3), of_class(array_class::int32_class)); },
     S_NOT_SCALAR, false},
    {"s complex", 1, [] { return args(image({5, 5}), scalar(3), complex_scalar(1)); },
     S_NOT_SCALAR, false},
    {"s empty", 1, [] { return args(image({5, 5}), scalar(3), zeros({0, 0})); }, S_NOT_SCALAR,
     false},
    {"s 1x2", 1, [] { return args(image({5, 5}), scalar(3), zeros({1, 2})); }, S_NOT_SCALAR,
     false},
    {"bad s and a 4-D image", 1,
     [] { return args(image({2, 2, 2, 2}), scalar(3), zeros({1, 2})); }, S_NOT_SCALAR, false},
    {"s NaN", 1, [] { return args(image({5, 5}), scalar(3), scalar(NaN)); }, S_NAN, false},
    {"s NaN and a 4-D image", 1,
     [] { return args(image({2, 2, 2, 2}), scalar(3), scalar(NaN)); }, S_NAN, false},
    // The dimension count, then storage, then size.
    {"4-D image", 1, [] { return args(image({2, 2, 2, 2})); }, TOO_MANY_DIMENSIONS, false},
    {"4-D image, trailing singleton", 2, [] { return args(image({5, 5, 1, 1}), scalar(3)); },
     TOO_MANY_DIMENSIONS, false},
    {"4-D image beyond the element limit", 1,
     [] { return args(described({65536, 32768, 1, 2})); }, TOO_MANY_DIMENSIONS, false},
    {"sparse image", 1, [] { return args(sparse(3, 3, 1)); }, SPARSE_IMAGE, false},
    {"sparse image, mask 1", 1, [] { return args(sparse(5, 5, 2), scalar(1)); }, SPARSE_IMAGE,
     false},
    {"sparse image beyond the element limit", 1, [] { return args(sparse(65536, 32768, 1)); },
     SPARSE_IMAGE, false},
    {"2^31 elements, rows x cols", 1, [] { return args(described({65536, 32768})); },
     TOO_MANY_ELEMENTS, false},
    {"46341 x 46341", 1, [] { return args(described({46341, 46341})); }, TOO_MANY_ELEMENTS,
     false},
    {"2^31 pixels of no channel", 1, [] { return args(described({65536, 32768, 0})); },
     TOO_MANY_ELEMENTS, false},
    {"2^31 elements over channels", 1, [] { return args(described({1024, 1024, 2048})); },
     TOO_MANY_ELEMENTS, false},
    {"2^31 channels", 1, [] { return args(described({1, 1, TWO_TO_31})); }, TOO_MANY_ELEMENTS,
     true},
    {"a dimension of 2^31", 1, [] { return args(described({TWO_TO_31, 1})); },
     TOO_MANY_ELEMENTS, true},
    {"a dimension of 2^31 beside a 0", 1, [] { return args(described({0, TWO_TO_31})); },
     TOO_MANY_ELEMENTS, true},
    {"a dimension of 2^32 + 1", 1, [] { return args(described({(TWO_TO_31 << 1) + 1, 1})); },
     TOO_MANY_ELEMENTS, true},
};

TEST_P(Gateway, RefusesWithTheFirstFailedTestsMessageBeforeAnyOutput) {
  for (const refusal_case& c : REFUSALS) {
    if (c.large_array_only && api() == 700) continue;
    SCOPED_TRACE(c.name);
    const std::vector<owned_array> inputs = c.inputs();
    const outcome result = call(c.nlhs, inputs);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.created, 0u) << "an output was created before the refusal";
    EXPECT_FALSE(result.slots[0].filled || result.slots[1].filled || result.slot_beyond_written);
    if (probe()) EXPECT_EQ(result.record.calls, 0) << "the engine was reached";
  }
}

TEST_P(Gateway, ReportsReleaseAndArrayInterface) {
  for (int round = 0; round < 2; ++round) {
    unsigned int release = 1;
    unsigned int target = 1;
    module_->version(&release, &target);
    EXPECT_EQ(release, 0x0002017Bu);
    EXPECT_EQ(target, api() == 700 ? 0x07000000u : 0u);
  }
}

// ---------------------------------------------------------------- accepted calls

// What scan_image must receive.
struct expected_scan {
  std::int32_t rows;
  std::int32_t cols;
  std::int32_t channels;
  std::int32_t mask;
  std::int32_t s;
};

struct accepted_case {
  const char* name;
  int nlhs;
  inputs_builder inputs;
  expected_scan scan;
};

constexpr std::int32_t INT32_TOP = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_BOTTOM = std::numeric_limits<std::int32_t>::min();

const accepted_case ACCEPTED[] = {
    {"one input: mask 3, s 0", 1, [] { return args(image({7, 6, 3})); }, {7, 6, 3, 3, 0}},
    {"no output requested", 0, [] { return args(image({7, 6, 3})); }, {7, 6, 3, 3, 0}},
    {"two outputs, one input", 2, [] { return args(image({6, 7, 2})); }, {6, 7, 2, 3, 0}},
    {"two inputs: s 0", 2, [] { return args(image({7, 8, 3}), scalar(5)); }, {7, 8, 3, 5, 0}},
    {"three inputs", 2, [] { return args(image({7, 8, 3}), scalar(3), scalar(2)); },
     {7, 8, 3, 3, 2}},
    {"mask 5.9 acts as 5", 2, [] { return args(image({8, 7, 3}), scalar(5.9), scalar(1)); },
     {8, 7, 3, 5, 1}},
    {"mask 1.5 acts as 1", 2, [] { return args(image({4, 3}), scalar(1.5)); }, {4, 3, 1, 1, 0}},
    {"s 1.7 acts as 1", 2, [] { return args(image({7, 7, 3}), scalar(3), scalar(1.7)); },
     {7, 7, 3, 3, 1}},
    {"s -2.5 acts as -2", 2, [] { return args(image({7, 7, 3}), scalar(3), scalar(-2.5)); },
     {7, 7, 3, 3, -2}},
    {"s +Inf saturates", 2, [] { return args(image({6, 6, 3}), scalar(3), scalar(INF)); },
     {6, 6, 3, 3, INT32_TOP}},
    {"s 1e300 saturates", 1, [] { return args(image({6, 6}), scalar(3), scalar(1e300)); },
     {6, 6, 1, 3, INT32_TOP}},
    {"s 2147483647", 1, [] { return args(image({6, 6}), scalar(3), scalar(2147483647.0)); },
     {6, 6, 1, 3, INT32_TOP}},
    {"s -Inf saturates", 2, [] { return args(image({6, 6, 3}), scalar(3), scalar(-INF)); },
     {6, 6, 3, 3, INT32_BOTTOM}},
    {"s -2147483648.5", 1, [] { return args(image({6, 6}), scalar(3), scalar(-2147483648.5)); },
     {6, 6, 1, 3, INT32_BOTTOM}},
    {"mask 1", 2, [] { return args(image({4, 5, 2}), scalar(1)); }, {4, 5, 2, 1, 0}},
    {"mask 46339 on a small image", 2, [] { return args(image({7, 6}), scalar(46339)); },
     {7, 6, 1, 46339, 0}},
    {"mask 46339.9 acts as 46339", 1, [] { return args(image({5, 5}), scalar(46339.9)); },
     {5, 5, 1, 46339, 0}},
    {"mask 1001 on 5x5", 2, [] { return args(image({5, 5, 3}), scalar(1001)); },
     {5, 5, 3, 1001, 0}},
    {"2-D image has one channel", 2, [] { return args(image({9, 8})); }, {9, 8, 1, 3, 0}},
    {"trailing singleton third dimension", 1, [] { return args(image({6, 5, 1})); },
     {6, 5, 1, 3, 0}},
    {"rows x cols x 0", 2, [] { return args(zeros({6, 5, 0})); }, {6, 5, 0, 3, 0}},
    {"zero rows", 2, [] { return args(zeros({0, 5})); }, {0, 5, 1, 3, 0}},
    {"zero cols", 1, [] { return args(zeros({5, 0, 3})); }, {5, 0, 3, 3, 0}},
    {"smaller than the window", 2, [] { return args(image({2, 9, 3}), scalar(3)); },
     {2, 9, 3, 3, 0}},
    {"complex image: real parts", 2, [] { return args(complex_image({6, 5, 2}), scalar(3)); },
     {6, 5, 2, 3, 0}},
    {"fourth and later inputs ignored", 2,
     [] {
       return args(image({7, 6, 3}), scalar(3), scalar(1), of_class(array_class::uint8_class),
                   image({2, 2, 2, 2}), sparse(3, 3, 1), scalar(NaN));
     },
     {7, 6, 3, 3, 1}},
    {"2147483647 elements, described", 1,
     [] { return args(described({1, 1, 2147483647}), scalar(3)); }, {1, 1, 2147483647, 3, 0}},
};

// The engine's answer for the same data, called directly.
void direct_scan(const double* data, const expected_scan& e, bool want_direction,
                 std::vector<double>& magnitude, std::vector<double>& direction) {
  const std::size_t plane = static_cast<std::size_t>(e.rows) * static_cast<std::size_t>(e.cols);
  magnitude.assign(plane, 0.0);
  direction.assign(want_direction ? plane : 0, 0.0);
  scan_image(data, e.rows, e.cols, e.channels, e.mask, e.s, want_direction, magnitude.data(),
             want_direction ? direction.data() : nullptr);
}

void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                      const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(bits(actual[i]), bits(expected[i])) << what << " element " << i;
}

TEST_P(Gateway, HandsTheArgumentsToOneEngineCallAndFillsTheOutputs) {
  for (const accepted_case& c : ACCEPTED) {
    SCOPED_TRACE(c.name);
    const std::vector<owned_array> inputs = c.inputs();
    const outcome result = call(c.nlhs, inputs);
    ASSERT_FALSE(result.refused) << result.message;
    const bool want_direction = c.nlhs == 2;
    const dims_list plane = {static_cast<std::uint64_t>(c.scan.rows),
                             static_cast<std::uint64_t>(c.scan.cols)};
    EXPECT_EQ(result.created, want_direction ? 2u : 1u);
    ASSERT_TRUE(result.slots[0].created_by_host);
    EXPECT_EQ(result.slots[0].shape, plane);
    EXPECT_EQ(result.slots[1].filled, want_direction);
    if (want_direction) {
      ASSERT_TRUE(result.slots[1].created_by_host);
      EXPECT_EQ(result.slots[1].shape, plane);
    }
    EXPECT_FALSE(result.slot_beyond_written);

    const double* image_data = host_real(inputs[0].get());
    if (probe()) {
      const scan_record& r = result.record;
      EXPECT_EQ(r.calls, 1);
      EXPECT_EQ(r.image, image_data) << "the image must be read in place";
      EXPECT_EQ(r.rows, c.scan.rows);
      EXPECT_EQ(r.cols, c.scan.cols);
      EXPECT_EQ(r.channels, c.scan.channels);
      EXPECT_EQ(r.mask, c.scan.mask);
      EXPECT_EQ(r.s, c.scan.s);
      EXPECT_EQ(r.want_direction, want_direction);
      EXPECT_EQ(r.magnitude, result.slots[0].data);
      EXPECT_EQ(r.direction, want_direction ? result.slots[1].data : nullptr);
    } else {
      std::vector<double> magnitude;
      std::vector<double> direction;
      direct_scan(image_data, c.scan, want_direction, magnitude, direction);
      expect_same_bits(result.slots[0].values, magnitude, "magnitude");
      if (want_direction) expect_same_bits(result.slots[1].values, direction, "direction");
    }
  }
}

// ---------------------------------------------------------------- probes only

struct engine_failure_case {
  const char* name;
  int failure;
  std::int32_t mask;
  const char* message;
};

const engine_failure_case ENGINE_FAILURES[] = {
    {"scratch refused, mask 7", PROBE_THROWS_BAD_ALLOC, 7,
     "Not enough memory for mask 7: it needs 1.92e+04 bytes of scratch."},
    {"scratch refused, mask 46339", PROBE_THROWS_BAD_ALLOC, 46339,
     "Not enough memory for mask 46339: it needs 3.69e+19 bytes of scratch."},
    {"standard exception", PROBE_THROWS_RUNTIME_ERROR, 3,
     "Internal error in vecspan: probe failure"},
    {"anything else", PROBE_THROWS_INT, 3, "Internal error in vecspan: unknown exception"},
};

TEST_P(GatewayProbe, TurnsEngineExceptionsIntoMessages) {
  for (const engine_failure_case& c : ENGINE_FAILURES) {
    SCOPED_TRACE(c.name);
    module_->fail_next(c.failure);
    const outcome failed = call(2, args(image({5, 5}), scalar(c.mask)));
    EXPECT_TRUE(failed.refused);
    EXPECT_EQ(failed.message, c.message);
    EXPECT_EQ(failed.record.calls, 1);
    const outcome next = call(1, args(image({5, 5})));
    EXPECT_FALSE(next.refused) << next.message;
    EXPECT_EQ(next.record.calls, 1);
  }
}

// Scratch beyond what the system reports available (a probe of this host
// stays far below 2^64 - 1 bytes) is refused before any output or the engine;
// scratch the system can hold, or none, goes through.
TEST_P(GatewayProbe, RefusesScratchBeyondAvailableMemoryBeforeAnyOutput) {
  const std::uint64_t beyond_any_machine = std::numeric_limits<std::uint64_t>::max();
  module_->scratch_next(beyond_any_machine);
  const outcome refused = call(2, args(image({9, 9, 3}), scalar(5)));
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.message, "Not enough memory for mask 5: it needs 1.84e+19 bytes of scratch.");
  EXPECT_EQ(refused.created, 0u);
  EXPECT_FALSE(refused.slots[0].filled || refused.slots[1].filled);
  EXPECT_EQ(refused.record.calls, 0) << "the engine was reached";
  for (std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    module_->scratch_next(bytes);
    const outcome accepted = call(2, args(image({9, 9, 3}), scalar(5)));
    EXPECT_FALSE(accepted.refused) << accepted.message;
    EXPECT_EQ(accepted.record.calls, 1);
  }
}

// ---------------------------------------------------------------- real engine only

TEST_P(GatewayWithEngine, ReportsScratchThatCannotBeHadAndWorksAfterwards) {
  // One pixel qualifies, so the scratch holds a table of 8 * 1001^4 bytes.
  const outcome failed = call(1, args(zeros({1001, 1001}), scalar(1001)));
  EXPECT_TRUE(failed.refused);
  EXPECT_EQ(failed.message,
            "Not enough memory for mask 1001: it needs 8.03e+12 bytes of scratch.");
  const std::vector<owned_array> inputs = args(image({6, 6, 3}));
  const outcome next = call(1, inputs);
  ASSERT_FALSE(next.refused) << next.message;
  std::vector<double> magnitude;
  std::vector<double> direction;
  direct_scan(host_real(inputs[0].get()), {6, 6, 3, 3, 0}, false, magnitude, direction);
  expect_same_bits(next.slots[0].values, magnitude, "magnitude");
}

TEST_P(GatewayWithEngine, MagnitudeIsTheSameWithOneOutputOrTwo) {
  const std::vector<owned_array> inputs = args(image({9, 8, 3}), scalar(3), scalar(1));
  const outcome one = call(1, inputs);
  const outcome two = call(2, inputs);
  ASSERT_FALSE(one.refused || two.refused);
  expect_same_bits(two.slots[0].values, one.slots[0].values, "magnitude");
}

TEST_P(GatewayWithEngine, SaturatedSMeansAsManyPassesAsThereArePairs) {
  // mask 3: N = 9 vectors, so N/2 = 4 passes set all pairs aside.
  const std::vector<owned_array> none = args(image({7, 7, 3}), scalar(3), scalar(0));
  const std::vector<owned_array> below = args(image({7, 7, 3}), scalar(3), scalar(-INF));
  const outcome zero_passes = call(2, none);
  const outcome minus_infinity = call(2, below);
  expect_same_bits(minus_infinity.slots[0].values, zero_passes.slots[0].values, "s -Inf");
  expect_same_bits(minus_infinity.slots[1].values, zero_passes.slots[1].values, "s -Inf");

  const outcome half = call(2, args(image({7, 7, 3}), scalar(3), scalar(4)));
  for (double s : {INF, 2147483647.0, 1e300}) {
    SCOPED_TRACE(s);
    const outcome saturated = call(2, args(image({7, 7, 3}), scalar(3), scalar(s)));
    expect_same_bits(saturated.slots[0].values, half.slots[0].values, "magnitude");
    expect_same_bits(saturated.slots[1].values, half.slots[1].values, "direction");
  }
}

INSTANTIATE_TEST_SUITE_P(Module, Gateway, ::testing::ValuesIn(MODULES), module_name);
INSTANTIATE_TEST_SUITE_P(Module, GatewayWithEngine,
                         ::testing::Values(MODULES[0], MODULES[1]), module_name);
INSTANTIATE_TEST_SUITE_P(Module, GatewayProbe, ::testing::Values(MODULES[2], MODULES[3]),
                         module_name);

// ---------------------------------------------------------------- both builds

TEST(BothBuilds, GiveBitIdenticalOutputs) {
  const loaded_module& narrow = load(MODULES[0]);
  const loaded_module& wide = load(MODULES[1]);
  ASSERT_TRUE(narrow.error.empty()) << narrow.error;
  ASSERT_TRUE(wide.error.empty()) << wide.error;
  const struct {
    const char* name;
    inputs_builder inputs;
  } cases[] = {
      {"defaults", [] { return args(image({12, 11, 3}, 7)); }},
      {"mask 5, s 2", [] { return args(image({12, 13, 3}, 8), scalar(5), scalar(2)); }},
      {"one channel, mask 7", [] { return args(image({10, 9}, 9), scalar(7), scalar(1)); }},
      {"complex, four channels", [] { return args(complex_image({8, 8, 4}), scalar(3)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<owned_array> inputs = c.inputs();
    const outcome a = run_call(narrow, 2, inputs);
    const outcome b = run_call(wide, 2, inputs);
    ASSERT_FALSE(a.refused || b.refused);
    EXPECT_EQ(a.slots[0].shape, b.slots[0].shape);
    expect_same_bits(a.slots[0].values, b.slots[0].values, "magnitude");
    expect_same_bits(a.slots[1].values, b.slots[1].values, "direction");
  }
}

}  // namespace
