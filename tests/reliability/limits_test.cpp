// The gateway's refusals and the engine's scratch at their limits, through
// the real modules as the host loads them, plus the cases that fuzzing
// turned up. Outputs are compared bit for bit with a direct scan_image call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VECSPAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VECSPAN_ASAN 1
#endif
#endif
#if defined(VECSPAN_ASAN)
// From the sanitizer runtime's allocator interface (GCC installs no header
// for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "engine.h"
#include "module_loader.h"
#include "reliability_module_paths.h"
#include "stand_in_host.h"

namespace {

extern "C" {
typedef void (*mex_function_type)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

struct module_entry {
  const char* name;
  const char* path;
};

const module_entry MODULES[] = {{"vecspan32", VECSPAN32_MODULE_PATH},
                                {"vecspan", VECSPAN_MODULE_PATH}};

// Names the module in test names and failure reports.
void PrintTo(const module_entry& entry, std::ostream* out) { *out << entry.name; }

// Loaded once and kept, as the host keeps a MEX file.
mex_function_type load(const module_entry& entry) {
  const module_handle handle = open_module(entry.path);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<mex_function_type>(find_export(handle, "mexFunction"));
}

// Heap bytes in use by the whole process, the modules' engine included.
std::size_t heap_in_use() {
#if defined(VECSPAN_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped ones
#endif
}

struct array_deleter {
  void operator()(mxArray* array) const { host_destroy(array); }
};
using owned_array = std::unique_ptr<mxArray, array_deleter>;

owned_array image(std::vector<std::uint64_t> dims, std::uint32_t seed) {
  owned_array array(host_create_array(array_class::double_class, false, dims.size(), dims.data()));
  std::size_t count = 1;
  for (std::uint64_t d : dims) count *= d;
  std::uint32_t state = seed;
  double* data = host_real(array.get());
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = static_cast<double>(state >> 24);
  }
  return array;
}

owned_array scalar(double value) {
  const std::uint64_t dims[2] = {1, 1};
  owned_array array(host_create_array(array_class::double_class, false, 2, dims));
  host_real(array.get())[0] = value;
  return array;
}

struct outcome {
  bool refused = false;
  std::string message;
  std::vector<double> magnitude;
  std::vector<double> direction;
};

// One call; the outputs are copied out and released before returning.
outcome call(mex_function_type mex_function, int nlhs, std::vector<const mxArray*> prhs) {
  host_release_outputs();
  mxArray* plhs[2] = {nullptr, nullptr};
  outcome result;
  try {
    mex_function(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  } catch (const host_error& error) {
    result.refused = true;
    result.message = error.what();
  }
  std::vector<double>* copies[2] = {&result.magnitude, &result.direction};
  for (int i = 0; i < 2; ++i) {
    if (plhs[i] == nullptr) continue;
    const std::uint64_t* dims = host_dimensions(plhs[i]);
    if (const double* data = host_real(plhs[i])) copies[i]->assign(data, data + dims[0] * dims[1]);
  }
  host_release_outputs();
  return result;
}

std::uint64_t bits(double value) {
  std::uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                      const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(bits(actual[i]), bits(expected[i])) << what << " element " << i;
}

class Limits : public ::testing::TestWithParam<module_entry> {
 protected:
  void SetUp() override {
    mex_function_ = load(GetParam());
    ASSERT_NE(mex_function_, nullptr) << "cannot load " << GetParam().path << ": "
                                      << loader_error();
  }
  mex_function_type mex_function_ = nullptr;
};

TEST_P(Limits, ScratchForMask1001On2000x2000IsRefusedReleasedAndTheNextCallWorks) {
  const owned_array small = image({9, 8, 3}, 2);
  const owned_array three = scalar(3);
  std::vector<double> magnitude(72, 0.0);
  std::vector<double> direction(72, 0.0);
  scan_image(host_real(small.get()), 9, 8, 3, 3, 0, true, magnitude.data(), direction.data());
  const outcome first = call(mex_function_, 2, {small.get(), three.get()});
  ASSERT_FALSE(first.refused) << first.message;

  const owned_array big = image({2000, 2000}, 1);
  const owned_array mask = scalar(1001);
  // The first failure also sets up the runtime's unwinding caches for the
  // module; the second must leave the heap exactly as it found it (the two
  // 2000 x 2000 outputs go with the call).
  std::size_t before = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    before = heap_in_use();
    bool refused = false;
    {
      const outcome failed = call(mex_function_, 2, {big.get(), mask.get()});
      refused = failed.refused;
      EXPECT_EQ(failed.message,
                "Not enough memory for mask 1001: it needs 8.03e+12 bytes of scratch.");
    }
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(heap_in_use(), before);

  const outcome next = call(mex_function_, 2, {small.get(), three.get()});
  ASSERT_FALSE(next.refused) << next.message;
  expect_same_bits(next.magnitude, magnitude, "magnitude");
  expect_same_bits(next.direction, direction, "direction");
}

// mask 9 has 81 vectors: 40 passes leave one, so every later pass finds no
// pair. An infinite s saturates to 2147483647 passes and must stop there too.
TEST_P(Limits, InfiniteSOn64x64GivesTheOutputsOfS40) {
  const owned_array picture = image({64, 64, 3}, 3);
  const owned_array mask = scalar(9);
  const owned_array forty = scalar(40);
  const owned_array infinite = scalar(std::numeric_limits<double>::infinity());
  const outcome expected = call(mex_function_, 2, {picture.get(), mask.get(), forty.get()});
  const outcome saturated = call(mex_function_, 2, {picture.get(), mask.get(), infinite.get()});
  ASSERT_FALSE(expected.refused || saturated.refused);
  expect_same_bits(saturated.magnitude, expected.magnitude, "magnitude");
  expect_same_bits(saturated.direction, expected.direction, "direction");
}

// Found while fuzzing (by the slow reference, which walks every row): an
// empty image may have 2147483647 rows or cols. It is accepted, gives empty
// outputs of its own shape, and no storage is ever read.
TEST_P(Limits, EmptyImageAtTheDimensionLimitGivesEmptyOutputs) {
  const std::uint64_t top = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::uint64_t> shapes[] = {{top, 0}, {0, top}, {top, 0, 3}, {0, top, 0}};
  const owned_array one = scalar(1);
  for (const std::vector<std::uint64_t>& dims : shapes) {
    SCOPED_TRACE(::testing::PrintToString(dims));
    const owned_array empty(host_describe_array(dims.size(), dims.data()));
    host_release_outputs();
    mxArray* plhs[2] = {nullptr, nullptr};
    const mxArray* prhs[2] = {empty.get(), one.get()};
    ASSERT_NO_THROW(mex_function_(2, plhs, 2, prhs));
    for (mxArray* output : plhs) {
      ASSERT_NE(output, nullptr);
      const std::uint64_t* shape_dims = host_dimensions(output);
      const std::vector<std::uint64_t> shape(shape_dims,
                                             shape_dims + host_dimension_count(output));
      EXPECT_EQ(shape, std::vector<std::uint64_t>(dims.begin(), dims.begin() + 2));
    }
    host_release_outputs();
  }
}

INSTANTIATE_TEST_SUITE_P(Module, Limits, ::testing::ValuesIn(MODULES),
                         [](const ::testing::TestParamInfo<module_entry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
