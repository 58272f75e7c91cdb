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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "available_memory.h"
#include "engine.h"
#include "driver.h"
#include "refusal_messages.h"

using namespace vecspan_engine;

namespace {

using namespace driver;
using namespace refusal;

// Both are used as mask and as s: the infinities are refused as a mask but saturate as s, while
// NaN is refused for both.
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- fixture

class ModuleTest : public ::testing::TestWithParam<module_entry> {
 protected:
  // Keeps a pointer to what load returns, so that object must outlive the test. A fatal failure in
  // SetUp keeps the test body from running, so the bodies can use module_ without testing it.
  void SetUp() override {
    module_ = &load(GetParam());
    ASSERT_TRUE(module_->error.empty()) << module_->error;
  }
  bool probe() const { return GetParam().probe; }
  int api() const { return GetParam().api; }
  // Every call of a parameterised test goes through here, with the module under test filled in.
  // The inputs are only borrowed, so a test can pass the same arrays twice or compare their
  // addresses afterwards.
  outcome call(int nlhs, const std::vector<owned_array>& inputs) const {
    return run_call(*module_, nlhs, inputs);
  }
  const loaded_module* module_ = nullptr;
};

// GoogleTest puts this name into the test's own, so it has to be unique in the suite and made of
// letters, digits and underscores.
std::string module_name(const ::testing::TestParamInfo<module_entry>& info) {
  return info.param.name;
}

// Every module; the two with the real engine; the two probes.
class Gateway : public ModuleTest {};
// A suite is instantiated by its class, so a fixture of its own is what lets a group of tests run
// on some of the modules only, with no test for the kind of module in each body.
class GatewayWithEngine : public ModuleTest {};
class GatewayProbe : public ModuleTest {};

// ---------------------------------------------------------------- refusals

struct refusal_case {
  // The name goes into the trace, as all cases run in one loop and a failure would otherwise not
  // tell which one it was.
  const char* name;
  int nlhs;
  // A builder and not the arrays themselves: they are made when the case runs, so a case that is
  // skipped never builds its inputs. This matters for the dimensions that the 32-bit interface
  // cannot describe.
  inputs_builder inputs;
  const char* message;
  bool large_array_only;  // needs a dimension that the 32-bit interface cannot hold
};

// The groups follow the order in which the tests must apply, and cases with two faults fix which
// one is named: a uint8 4-D image with a NaN mask is refused for its class. A mask is cut toward
// zero and must then be odd and from 1 to 46339. The next odd value, 46341, has the square
// 2147488281, beyond the int32 maximum of 2147483647, and 46340 is even. The element limit is that
// same maximum: 65536 x 32768 is exactly 2^31, one too many, and counts even with 0 channels.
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
    // A dimension beyond the counts is named, before any element count and
    // whether or not the image holds elements; the first such one.
    {"2^31 channels", 1, [] { return args(described({1, 1, TWO_TO_31})); },
     "Input image dimension 3 is 2147483648, more than 2147483647.", true},
    {"a dimension of 2^31", 1, [] { return args(described({TWO_TO_31, 1})); },
     "Input image dimension 1 is 2147483648, more than 2147483647.", true},
    {"a dimension of 2^31 beside a 0", 1, [] { return args(described({0, TWO_TO_31})); },
     "Input image dimension 2 is 2147483648, more than 2147483647.", true},
    {"0 x 2^33", 1, [] { return args(described({0, TWO_TO_31 << 2})); },
     "Input image dimension 2 is 8589934592, more than 2147483647.", true},
    {"a dimension of 2^32 + 1", 1, [] { return args(described({(TWO_TO_31 << 1) + 1, 1})); },
     "Input image dimension 1 is 4294967297, more than 2147483647.", true},
    {"two dimensions beyond", 1, [] { return args(described({1, TWO_TO_31 << 2, TWO_TO_31})); },
     "Input image dimension 2 is 8589934592, more than 2147483647.", true},
    {"a dimension beyond, 2^32 elements", 1, [] { return args(described({TWO_TO_31, 2, 1})); },
     "Input image dimension 1 is 2147483648, more than 2147483647.", true},
    {"a dimension of 2^64 - 1", 1,
     [] { return args(described({1, std::numeric_limits<std::uint64_t>::max(), 0})); },
     "Input image dimension 2 is 18446744073709551615, more than 2147483647.", true},
    {"a dimension beyond, 4-D", 1, [] { return args(described({1, TWO_TO_31, 1, 2})); },
     TOO_MANY_DIMENSIONS, true},
};

TEST_P(Gateway, RefusesWithTheFirstFailedTestsMessageBeforeAnyOutput) {
  for (const refusal_case& c : REFUSALS) {
    // The 700 interface has 32-bit dimensions, so these inputs cannot be expressed there. The test
    // has to come before c.inputs(), which would build them.
    if (c.large_array_only && api() == 700) continue;
    SCOPED_TRACE(c.name);
    const std::vector<owned_array> inputs = c.inputs();
    const outcome result = call(c.nlhs, inputs);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(result.message, c.message);
    // A refusal leaves nothing behind: no array was created, neither output slot was filled and
    // nothing was written past the slots, even when three outputs were asked for.
    EXPECT_EQ(result.created, 0u) << "an output was created before the refusal";
    EXPECT_FALSE(result.slots[0].filled || result.slots[1].filled || result.slot_beyond_written);
    if (probe()) {
      // Only a probe records calls, so for the modules with the real engine the untouched outputs
      // are the evidence.
      EXPECT_EQ(result.record.calls, 0) << "the engine was reached";
    }
  }
}

// Both variables start at 1, which is neither expected value. Starting from 0 would hide a
// function that never stores the target, as 0 is the right answer for the wider interface. The
// second round shows that a repeated call gives the same values.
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
  // These are the values after the gateway's own work: defaults filled in, fractions cut off and s
  // brought into the int32 range, not the numbers that the caller passed.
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

// The ends of the range to which s is brought: 1e300 and +Inf must arrive as the top, -Inf as the
// bottom. Converting such a double straight to int32 would be undefined in C++.
constexpr std::int32_t INT32_TOP = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_BOTTOM = std::numeric_limits<std::int32_t>::min();

// Missing inputs get mask 3 and s 0, and a 2-D image gets one channel. Fractions are cut toward
// zero on both sides: 5.9 becomes 5 and -2.5 becomes -2, not -3. Empty images and images smaller
// than the window are accepted and still reach the engine. The last case sits at the element
// limit, one below the refused 2^31; as its plane is 1 x 1, the outputs are one element each.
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
       // Each of the extra inputs would be refused in one of the first three places, as a wrong
       // class, a fourth dimension, sparse storage or a NaN, so the call succeeds only if none of
       // them is examined.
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
  // Both factors are widened before the multiplication, so the product is formed in size_t and not
  // in int32.
  const std::size_t plane = static_cast<std::size_t>(e.rows) * static_cast<std::size_t>(e.cols);
  magnitude.assign(plane, 0.0);
  // Without a direction the vector stays empty and the engine gets a null pointer, which is also
  // what the probe must record for a call with one output.
  direction.assign(want_direction ? plane : 0, 0.0);
  scan_image(data, e.rows, e.cols, e.channels, e.mask, e.s, want_direction, magnitude.data(),
             want_direction ? direction.data() : nullptr);
}


// What can be checked depends on the module. A probe shows the exact arguments and pointers but
// computes nothing to compare; with the real engine the outputs are compared with those of
// direct_scan on the same data and the same expected arguments. Together they cover both the
// handing over and the results.
TEST_P(Gateway, HandsTheArgumentsToOneEngineCallAndFillsTheOutputs) {
  for (const accepted_case& c : ACCEPTED) {
    SCOPED_TRACE(c.name);
    const std::vector<owned_array> inputs = c.inputs();
    const outcome result = call(c.nlhs, inputs);
    ASSERT_FALSE(result.refused) << result.message;
    // Only a second output asks for the direction. With nlhs 0 one output is still created, as the
    // host may take a first result that was not asked for, so the count expected below is 1 for
    // both 0 and 1.
    const bool want_direction = c.nlhs == 2;
    const dims_list plane = {static_cast<std::uint64_t>(c.scan.rows),
                             static_cast<std::uint64_t>(c.scan.cols)};
    EXPECT_EQ(result.created, want_direction ? 2u : 1u);
    // Fatal, so that the shape and the values are not read from a slot that the host did not
    // create.
    ASSERT_TRUE(result.slots[0].created_by_host);
    EXPECT_EQ(result.slots[0].shape, plane);
    EXPECT_EQ(result.slots[1].filled, want_direction);
    if (want_direction) {
      ASSERT_TRUE(result.slots[1].created_by_host);
      EXPECT_EQ(result.slots[1].shape, plane);
    }
    EXPECT_FALSE(result.slot_beyond_written);

    // For a complex image this is the array of real parts, so the same address also shows that the
    // imaginary parts play no role.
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
      // The engine must be given the storage of the output arrays itself. Equal addresses rule out
      // a scratch result that is copied afterwards.
      EXPECT_EQ(r.magnitude, result.slots[0].data);
      EXPECT_EQ(r.direction, want_direction ? result.slots[1].data : nullptr);
    } else {
      std::vector<double> magnitude;
      std::vector<double> direction;
      direct_scan(image_data, c.scan, want_direction, magnitude, direction);
      // Compares bits and not values within a tolerance: the gateway only passes data on, so any
      // difference at all comes from wrong arguments or a different engine build.
      expect_same_bits(result.slots[0].values, magnitude, "magnitude");
      if (want_direction) expect_same_bits(result.slots[1].values, direction, "direction");
    }
  }
}

// ---------------------------------------------------------------- probes only

struct engine_failure_case {
  const char* name;
  // Tells the probe what to throw on its next scan: std::bad_alloc, a standard exception or a
  // plain int, one for each way in which the gateway words its message.
  int failure;
  std::int32_t mask;
  std::uint64_t scratch_bytes;  // what the engine says it needs
  const char* message;
};

// The allocator may refuse what the system reported as available: the message
// then gives the engine's own figure.
const engine_failure_case ENGINE_FAILURES[] = {
    {"scratch refused, mask 7", PROBE_THROWS_BAD_ALLOC, 7, 19208,
     "Not enough memory for mask 7: it needs 1.92e+04 bytes of scratch."},
    {"scratch refused, mask 46339", PROBE_THROWS_BAD_ALLOC, 46339, 123456789,
     "Not enough memory for mask 46339: it needs 1.23e+08 bytes of scratch."},
    {"standard exception", PROBE_THROWS_RUNTIME_ERROR, 3, 0,
     "Internal error in vecspan: probe failure"},
    {"anything else", PROBE_THROWS_INT, 3, 0, "Internal error in vecspan: unknown exception"},
};

TEST_P(GatewayProbe, TurnsEngineExceptionsIntoMessages) {
  for (const engine_failure_case& c : ENGINE_FAILURES) {
    SCOPED_TRACE(c.name);
    // Both settings have to be made before the call, as they act on the scan that follows.
    module_->fail_next(c.failure);
    module_->scratch_next(c.scratch_bytes);
    const outcome failed = call(2, args(image({5, 5}), scalar(c.mask)));
    EXPECT_TRUE(failed.refused);
    EXPECT_EQ(failed.message, c.message);
    // One call means that the scratch figure passed the test against available memory and the
    // exception came out of the engine itself, unlike a refusal, which leaves the count at 0.
    EXPECT_EQ(failed.record.calls, 1);
    // A plain call straight after the failure must succeed: neither the exception nor the settings
    // made for the probe may reach into the next call. The count is again 1 because each outcome
    // carries the record of its own call.
    const outcome next = call(1, args(image({5, 5})));
    EXPECT_FALSE(next.refused) << next.message;
    EXPECT_EQ(next.record.calls, 1);
  }
}

// Scratch beyond what the system reports available (a probe of this host
// stays far below 2^64 - 1 bytes) is refused before any output or the engine;
// scratch the system can hold, or none, goes through.
TEST_P(GatewayProbe, RefusesScratchBeyondAvailableMemoryBeforeAnyOutput) {
  // 2^64 - 1 is about 1.84e+19, the figure in the message. It also tests that adding the size of
  // the outputs to the scratch does not wrap: a wrapped sum would be small and let the call
  // through.
  const std::uint64_t beyond_any_machine = std::numeric_limits<std::uint64_t>::max();
  module_->scratch_next(beyond_any_machine);
  const outcome refused = call(2, args(image({9, 9, 3}), scalar(5)));
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.message, "Not enough memory for mask 5: it needs 1.84e+19 bytes of scratch.");
  EXPECT_EQ(refused.created, 0u);
  EXPECT_FALSE(refused.slots[0].filled || refused.slots[1].filled);
  EXPECT_EQ(refused.record.calls, 0) << "the engine was reached";
  // None, below the size from which the system is asked, and above it.
  for (std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{1} << 20, std::uint64_t{256} << 20}) {
    SCOPED_TRACE(bytes);
    module_->scratch_next(bytes);
    // Three sizes go through with the same image and mask as the refused call, so only the scratch
    // figure decides between the two results.
    const outcome accepted = call(2, args(image({9, 9, 3}), scalar(5)));
    EXPECT_FALSE(accepted.refused) << accepted.message;
    EXPECT_EQ(accepted.record.calls, 1);
  }
}

// Outputs that the system cannot hold are refused like scratch, before any
// output exists: 46340 x 46340 pixels of no channel need no scratch but
// 17 GB for each output. The figure of the scratch beside them is named too.
TEST_P(GatewayProbe, RefusesOutputsBeyondAvailableMemoryBeforeAnyOutput) {
  const std::uint64_t scratch = std::uint64_t{1} << 20;
  // 2 * 8 * 46340 * 46340 = 34358329600 bytes, the 3.44e+10 of the message. The product is formed
  // in 64 bits, as it is well beyond 32.
  const std::uint64_t outputs = 2 * sizeof(double) * std::uint64_t{46340} * 46340;
  const std::optional<std::uint64_t> available = system_memory::available_memory();
  // The test needs a machine on which the refusal must happen. A system that reports nothing
  // refuses nothing, and a need equal to what is available still fits, hence >= and not >.
  if (!available || *available >= outputs + scratch)
    GTEST_SKIP() << "this machine has room for 3.44e10 bytes of outputs";
  module_->scratch_next(scratch);
  // The plane has 2147395600 pixels, just within the limit of 2147483647, so the element test lets
  // the image pass and the memory test is the one that refuses it. With 0 channels there are no
  // image elements to hold.
  const outcome refused = call(2, args(described({46340, 46340, 0})));
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.message,
            "Not enough memory for the outputs: they need 3.44e+10 bytes besides 1.05e+06 bytes "
            "of scratch.");
  EXPECT_EQ(refused.created, 0u);
  EXPECT_FALSE(refused.slots[0].filled || refused.slots[1].filled);
  EXPECT_EQ(refused.record.calls, 0) << "the engine was reached";
}

// ---------------------------------------------------------------- real engine only

TEST_P(GatewayWithEngine, MagnitudeIsTheSameWithOneOutputOrTwo) {
  // The same arrays serve both calls, so the number of outputs is the only difference between
  // them.
  const std::vector<owned_array> inputs = args(image({9, 8, 3}), scalar(3), scalar(1));
  const outcome one = call(1, inputs);
  const outcome two = call(2, inputs);
  ASSERT_FALSE(one.refused || two.refused);
  expect_same_bits(two.slots[0].values, one.slots[0].values, "magnitude");
}

// Compares calls through the gateway with one another, so it shows what a saturated s means for
// the result, not only which number reaches the engine. A negative s must act like 0 passes, and
// every s beyond the 4 passes that are possible must act like 4.
TEST_P(GatewayWithEngine, SaturatedSMeansAsManyPassesAsThereArePairs) {
  // mask 3: N = 9 vectors, so N/2 = 4 passes set all pairs aside.
  const std::vector<owned_array> none = args(image({7, 7, 3}), scalar(3), scalar(0));
  const std::vector<owned_array> below = args(image({7, 7, 3}), scalar(3), scalar(-INF));
  const outcome zero_passes = call(2, none);
  const outcome minus_infinity = call(2, below);
  expect_same_bits(minus_infinity.slots[0].values, zero_passes.slots[0].values, "s -Inf");
  expect_same_bits(minus_infinity.slots[1].values, zero_passes.slots[1].values, "s -Inf");

  // The reference for the large values. +Inf and 1e300 both arrive as 2147483647, the third value
  // of the loop, which is far more than 4.
  const outcome half = call(2, args(image({7, 7, 3}), scalar(3), scalar(4)));
  for (double s : {INF, 2147483647.0, 1e300}) {
    SCOPED_TRACE(s);
    const outcome saturated = call(2, args(image({7, 7, 3}), scalar(3), scalar(s)));
    expect_same_bits(saturated.slots[0].values, half.slots[0].values, "magnitude");
    expect_same_bits(saturated.slots[1].values, half.slots[1].values, "direction");
  }
}

// The suites below pick modules by index, so MODULES has to keep the two with the real engine at 0
// and 1 and the two probes at 2 and 3. The probe() test inside the Gateway tests goes by the
// entry's flag instead, and the two must agree.
INSTANTIATE_TEST_SUITE_P(Module, Gateway, ::testing::ValuesIn(MODULES), module_name);
INSTANTIATE_TEST_SUITE_P(Module, GatewayWithEngine,
                         ::testing::Values(MODULES[0], MODULES[1]), module_name);
INSTANTIATE_TEST_SUITE_P(Module, GatewayProbe, ::testing::Values(MODULES[2], MODULES[3]),
                         module_name);

// ---------------------------------------------------------------- both builds

TEST(BothBuilds, GiveBitIdenticalOutputs) {
  // Loads both modules into one process and so stands outside the parameterised suites, which see
  // one module at a time. The load errors are tested here because no fixture does it.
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
    // Built once and passed to both modules, so a difference in the outputs cannot come from the
    // inputs.
    const std::vector<owned_array> inputs = c.inputs();
    const outcome a = run_call(narrow, 2, inputs);
    const outcome b = run_call(wide, 2, inputs);
    // Fatal, since a refused call has no outputs to compare.
    ASSERT_FALSE(a.refused || b.refused);
    EXPECT_EQ(a.slots[0].shape, b.slots[0].shape);
    expect_same_bits(a.slots[0].values, b.slots[0].values, "magnitude");
    expect_same_bits(a.slots[1].values, b.slots[1].values, "direction");
  }
}

}  // namespace
