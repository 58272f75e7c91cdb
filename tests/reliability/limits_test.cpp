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

#include "driver.h"
#include "engine.h"

using namespace vecspan_engine;

namespace {

using namespace driver;

// Heap bytes in use by the whole process, the modules' engine included.
std::size_t heap_in_use() {
#if defined(VECSPAN_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped ones
#endif
}

// The two modules with the real engine.
const module_entry REAL_MODULES[] = {MODULES[0], MODULES[1]};

class Limits : public ::testing::TestWithParam<module_entry> {
 protected:
  void SetUp() override {
    module_ = &load(GetParam());
    ASSERT_TRUE(module_->error.empty()) << module_->error;
  }
  outcome call(int nlhs, const std::vector<owned_array>& inputs) const {
    return run_call(*module_, nlhs, inputs);
  }
  const loaded_module* module_ = nullptr;
};

TEST_P(Limits, ScratchForMask1001On2000x2000IsRefusedReleasedAndTheNextCallWorks) {
  const std::vector<owned_array> small = args(image({9, 8, 3}, 2), scalar(3));
  std::vector<double> magnitude(72, 0.0);
  std::vector<double> direction(72, 0.0);
  scan_image(host_real(small[0].get()), 9, 8, 3, 3, 0, true, magnitude.data(), direction.data());
  const outcome first = call(2, small);
  ASSERT_FALSE(first.refused) << first.message;

  // The wording of the message is the gateway tests' concern; here it must
  // be the scratch refusal, not an internal error or a crash.
  const std::vector<owned_array> big = args(image({2000, 2000}, 1), scalar(1001));
  // The first failure also sets up the runtime's unwinding caches for the
  // module; the second must leave the heap exactly as it found it (the two
  // 2000 x 2000 outputs go with the call).
  std::size_t before = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    before = heap_in_use();
    bool refused = false;
    {
      const outcome failed = call(2, big);
      refused = failed.refused;
      EXPECT_EQ(failed.message.rfind("Not enough memory for mask 1001: ", 0), 0u)
          << failed.message;
    }
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(heap_in_use(), before);

  const outcome next = call(2, small);
  ASSERT_FALSE(next.refused) << next.message;
  expect_same_bits(next.slots[0].values, magnitude, "magnitude");
  expect_same_bits(next.slots[1].values, direction, "direction");
}

// mask 9 has 81 vectors: 40 passes leave one, so every later pass finds no
// pair. An infinite s saturates to 2147483647 passes and must stop there too.
TEST_P(Limits, InfiniteSOn64x64GivesTheOutputsOfS40) {
  const outcome expected = call(2, args(image({64, 64, 3}, 3), scalar(9), scalar(40)));
  const outcome saturated =
      call(2, args(image({64, 64, 3}, 3), scalar(9),
                   scalar(std::numeric_limits<double>::infinity())));
  ASSERT_FALSE(expected.refused || saturated.refused);
  expect_same_bits(saturated.slots[0].values, expected.slots[0].values, "magnitude");
  expect_same_bits(saturated.slots[1].values, expected.slots[1].values, "direction");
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
    ASSERT_NO_THROW(module_->mex_function(2, plhs, 2, prhs));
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

INSTANTIATE_TEST_SUITE_P(Module, Limits, ::testing::ValuesIn(REAL_MODULES),
                         [](const ::testing::TestParamInfo<module_entry>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
