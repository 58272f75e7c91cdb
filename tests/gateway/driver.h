// The gateway driver's side of a call, shared by the gateway tests and the
// limit tests: the MEX modules loaded by path as the host loads them, input
// arrays of our stand-in host, one call with everything it created copied
// out, and bit-for-bit comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module_loader.h"
#include "module_paths.h"
#include "probe.h"
#include "stand_in_host.h"

namespace driver {

// ---------------------------------------------------------------- modules

extern "C" {
// C language linkage matches these pointer types to exports that are looked up by their plain,
// unmangled names.
typedef void (*mex_function_type)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
typedef void (*version_function_type)(unsigned int* built_by_rel, unsigned int* target_api_ver);
}

struct module_entry {
  const char* name;
  // Name of an environment variable. When it is set, even to an empty string, its value replaces
  // built_path in load.
  const char* path_variable;  // overrides the built path when set
  const char* built_path;
  int api;  // 700 or 730
  bool probe;
};

// The order matters: the gateway tests pick entries by position, 0 and 1 for the real engine and 2
// and 3 for the probes, and the comparison of both builds takes 0 as the narrow one and 1 as the
// wide one.
inline const module_entry MODULES[] = {
    {"vecspan32", "VECSPAN_MODULE_VECSPAN32", VECSPAN32_MODULE_PATH, 700, false},
    {"vecspan", "VECSPAN_MODULE_VECSPAN", VECSPAN_MODULE_PATH, 730, false},
    {"vecspan32_probe", "VECSPAN_MODULE_VECSPAN32_PROBE", VECSPAN32_PROBE_PATH, 700, true},
    {"vecspan_probe", "VECSPAN_MODULE_VECSPAN_PROBE", VECSPAN_PROBE_PATH, 730, true},
};

struct loaded_module {
  mex_function_type mex_function = nullptr;
  version_function_type version = nullptr;
  // Stays null for the modules with the real engine; run_call tests this pointer to decide whether
  // there is a record to read.
  probe_take_function take = nullptr;  // probes only
  probe_fail_next_function fail_next = nullptr;
  probe_scratch_next_function scratch_next = nullptr;
  std::string error;  // why it could not be used
};

template <class F>
inline F resolve(module_handle handle, const char* name, std::string& error) {
  void* address = find_export(handle, name);
  // Appends rather than assigns, so one load reports all the missing exports together, and an
  // empty string still means that the module is usable.
  if (address == nullptr) error += std::string("no export ") + name + "; ";
  return reinterpret_cast<F>(address);
}

// Loaded once per process and never unloaded, as the host keeps a MEX file.
inline const loaded_module& load(const module_entry& entry) {
  // References to elements of a std::map stay valid when others are inserted, so callers may keep
  // the returned reference while further modules are loaded.
  static std::map<std::string, loaded_module> loaded;
  auto found = loaded.find(entry.name);
  if (found != loaded.end()) return found->second;
  // The entry is stored before the module is opened, so a failed load is remembered with its error
  // and not tried again.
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
  // The real modules are not asked for the probe exports; otherwise the lookup would leave an
  // error in them and their tests would fail in SetUp.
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

inline constexpr std::uint64_t TWO_TO_31 = std::uint64_t{1} << 31;

// Fills doubles with a fixed pseudo-random pattern of 8-bit pixel values,
// with a few repeats so that ties occur.
inline void fill_pattern(double* values, std::size_t count, std::uint32_t seed) {
  // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same pattern on every platform.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is the pixel value, 0 to 255. Multiples of 7 become 128, which makes the ties:
    // byte 14 is stored as 128, byte 15 as 15.
    values[i] = static_cast<double>((state >> 24) % 7 == 0 ? 128 : (state >> 24));
  }
}

inline std::size_t count_of(const dims_list& dims) {
  // Starting from 1, a single zero dimension makes the count 0: {6, 5, 0} gives 0, {6, 5, 2} gives
  // 60.
  std::size_t count = 1;
  for (std::uint64_t d : dims) count *= d;
  return count;
}

inline owned_array image(dims_list dims, std::uint32_t seed = 1) {
  owned_array array(host_create_array(array_class::double_class, false, dims.size(), dims.data()));
  if (double* real = host_real(array.get())) fill_pattern(real, count_of(dims), seed);
  return array;
}

inline owned_array complex_image(dims_list dims) {
  owned_array array(host_create_array(array_class::double_class, true, dims.size(), dims.data()));
  fill_pattern(host_real(array.get()), count_of(dims), 2);
  // A different seed from the real part, so reading the wrong part would change the data the
  // engine sees.
  fill_pattern(host_imag(array.get()), count_of(dims), 3);
  return array;
}

inline owned_array zeros(dims_list dims) {
  return owned_array(host_create_array(array_class::double_class, false, dims.size(),
                                       dims.data()));
}

inline owned_array of_class(array_class kind, dims_list dims = {1, 1}) {
  return owned_array(host_create_array(kind, false, dims.size(), dims.data()));
}

inline owned_array scalar(double value) {
  owned_array array = zeros({1, 1});
  host_real(array.get())[0] = value;
  return array;
}

inline owned_array complex_scalar(double value) {
  const dims_list dims = {1, 1};
  owned_array array(host_create_array(array_class::double_class, true, 2, dims.data()));
  host_real(array.get())[0] = value;
  // A nonzero imaginary part, so the value is complex in content as well as in storage.
  host_imag(array.get())[0] = 1.0;
  return array;
}

// Takes dimensions alone. The tests use it for shapes such as 65536 x 32768, whose doubles would
// fill 16 GiB.
inline owned_array described(dims_list dims) {
  return owned_array(host_describe_array(dims.size(), dims.data()));
}

inline owned_array sparse(std::uint64_t rows, std::uint64_t cols, std::size_t nonzeros) {
  return owned_array(host_create_sparse(rows, cols, nonzeros));
}

template <class... A>
std::vector<owned_array> args(A&&... arrays) {
  // Built with push_back because owned_array can only be moved, and an initializer list would have
  // to copy. The comma fold runs left to right, so the first argument becomes prhs[0].
  std::vector<owned_array> list;
  (list.push_back(std::forward<A>(arrays)), ...);
  return list;
}

using inputs_builder = std::function<std::vector<owned_array>()>;

// ---------------------------------------------------------------- calls

inline std::uint64_t bits(double value) {
  std::uint64_t b;
  // Comparing the bit patterns tells -0.0 from 0.0 and lets a NaN equal an identical NaN, neither
  // of which == on doubles does.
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
inline outcome run_call(const loaded_module& module, int nlhs, const std::vector<owned_array>& inputs) {
  // Drops outputs left from before, so that the count and the addresses read below belong to this
  // call. The probe's record is taken and discarded for the same reason.
  host_release_outputs();
  scan_record discard;
  if (module.take) module.take(&discard);

  std::vector<const mxArray*> prhs;
  // Borrowed pointers: inputs keeps ownership and must outlive the call.
  for (const owned_array& array : inputs) prhs.push_back(array.get());
  // Two more slots than the two outputs that are read back, so a write to the third or fourth is
  // seen instead of running past the array.
  mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
  outcome result;
  try {
    module.mex_function(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  } catch (const host_error& error) {
    // A refusal does not return early: the code below still counts what had been created by then,
    // which is how the tests see that nothing was.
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
    // A pointer that the host did not hand out in this call is not followed; the slot then stays
    // filled, but without shape or values.
    if (!out.created_by_host) continue;
    out.shape.assign(host_dimensions(plhs[i]),
                     host_dimensions(plhs[i]) + host_dimension_count(plhs[i]));
    out.data = host_real(plhs[i]);
    // Must happen before the outputs are released below; after that, data serves only for
    // comparing addresses.
    if (out.data) out.values.assign(out.data, out.data + count_of(out.shape));
  }
  result.slot_beyond_written = plhs[2] != nullptr || plhs[3] != nullptr;
  host_release_outputs();
  if (module.take) module.take(&result.record);
  return result;
}

inline void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                      const char* what) {
  // A failed ASSERT leaves this function only; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(bits(actual[i]), bits(expected[i])) << what << " element " << i;
}

// Names the module in test names and failure reports.
inline void PrintTo(const module_entry& entry, std::ostream* out) { *out << entry.name; }

}  // namespace driver
