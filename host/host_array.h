// The stand-in host's array record, shared by its sources only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "stand_in_host.h"

// Lets one vector serve the large-array interface and the test side alike.
static_assert(std::is_same<std::size_t, std::uint64_t>::value,
              "the stand-in host assumes a 64-bit size_t");

struct mxArray_tag {
  array_class kind = array_class::double_class;
  bool complex = false;
  bool sparse = false;
  // false for a described array: the data blocks stay empty.
  bool has_storage = true;
  std::vector<std::uint64_t> dims;
  // The same dimensions as the 32-bit interface sees them.
  std::vector<std::int32_t> dims_700;
  // Double storage; for other classes the raw bytes instead.
  std::vector<double> real;
  std::vector<double> imag;
  std::vector<unsigned char> real_bytes;
  std::vector<unsigned char> imag_bytes;
};

// A zero-filled rows x cols double matrix, recorded as a call's output.
mxArray* host_new_output(std::uint64_t rows, std::uint64_t cols, bool complex);

#if defined(_WIN32)
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif
