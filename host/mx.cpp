// Stand-in libmx: the array operations common to both interfaces, those of
// the large-array interface (mx700.cpp has the 32-bit ones), and the test
// side (stand_in_host.h).
//
// Our own declarations in gateway/host_api.h are included so that any
// difference between what the gateway calls and what is defined here fails
// to compile.
#define VECSPAN_ARRAY_API 730
#include "host_api.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_array.h"
#include "stand_in_host.h"

namespace {

// Gives the bytes per element by which allocate sizes the raw storage of the classes other than
// double.
std::size_t element_size(array_class kind) {
  switch (kind) {
    case array_class::double_class: return sizeof(double);
    case array_class::single_class: return sizeof(float);
    case array_class::int32_class: return sizeof(std::int32_t);
    case array_class::uint8_class: return 1;
    case array_class::logical_class: return 1;
    case array_class::char_class: return 2;  // 16-bit characters
  }
  // Reached only for a value that no case above handles, which is then counted as one byte per
  // element.
  return 1;
}

// Multiplies the dimensions together and throws host_error where the product would wrap. The zero
// test needs its own pass: 2^40 x 2^40 x 0 would otherwise throw before its last dimension was
// seen. An empty list gives 1.
std::uint64_t element_count(const std::vector<std::uint64_t>& dims) {
  // An empty array is empty whatever its other dimensions are.
  for (std::uint64_t d : dims)
    if (d == 0) return 0;
  std::uint64_t count = 1;
  for (std::uint64_t d : dims) {
    // Divides before multiplying, so the product itself never overflows: for 2^32 x 2^32, count is
    // 2^32 and the quotient 2^32 - 1, so it throws.
    if (d != 0 && count > std::numeric_limits<std::uint64_t>::max() / d)
      throw host_error("stand-in host: element count does not fit 64 bits");
    count *= d;
  }
  return count;
}

// Copies the dimensions but makes no data blocks; the caller adds those and owns the result. A
// dimension of 4294967298 is kept whole in dims and becomes 2 in dims_700.
mxArray* new_array(array_class kind, bool complex, std::size_t count, const std::uint64_t* dims) {
  mxArray* array = new mxArray;
  array->kind = kind;
  array->complex = complex;
  array->dims.assign(dims, dims + count);
  // The 32-bit interface cannot show a dimension beyond int32; it wraps, as
  // a narrowing conversion would.
  for (std::uint64_t d : array->dims) array->dims_700.push_back(static_cast<std::int32_t>(d));
  return array;
}

// Zero-fills the blocks that fit the class: 12 int32 elements take 48 raw bytes, while 12 doubles
// go into the typed vector. Imaginary blocks stay empty unless the array is complex.
void allocate(mxArray* array, std::uint64_t count) {
  if (array->kind == array_class::double_class) {
    array->real.assign(count, 0.0);
    if (array->complex) array->imag.assign(count, 0.0);
  } else {
    const std::uint64_t bytes = count * element_size(array->kind);
    array->real_bytes.assign(bytes, 0);
    if (array->complex) array->imag_bytes.assign(bytes, 0);
  }
}

// The matrices made by mxCreateDoubleMatrix, until the driver releases them.
std::vector<mxArray*>& created_outputs() {
  static std::vector<mxArray*> outputs;
  return outputs;
}

}  // namespace

mxArray* host_new_output(std::uint64_t rows, std::uint64_t cols, bool complex) {
  const std::uint64_t dims[2] = {rows, cols};
  mxArray* array = new_array(array_class::double_class, complex, 2, dims);
  try {
    allocate(array, element_count(array->dims));
    // Inside the try block because growing the list can throw too; the array is then deleted
    // instead of being left without an owner.
    created_outputs().push_back(array);
  } catch (...) {
    delete array;
    throw;
  }
  return array;
}

namespace {

// Copies the bytes out rather than casting the pointer, which keeps clear of alignment and
// aliasing rules. The block must hold at least one T, so mxGetScalar returns early on an empty
// one.
template <class T>
double first_as_double(const std::vector<unsigned char>& bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return static_cast<double>(value);
}

}  // namespace

host_error::host_error(const std::string& message) : std::runtime_error(message) {}
host_error::~host_error() = default;

// Not recorded among the outputs, so host_release_outputs leaves it alone and the caller must pass
// it to host_destroy.
mxArray* host_create_array(array_class kind, bool complex, std::size_t count,
                           const std::uint64_t* dims) {
  mxArray* array = new_array(kind, complex, count, dims);
  try {
    allocate(array, element_count(array->dims));
  } catch (...) {
    delete array;
    throw;
  }
  return array;
}

// The storage holds just the nonzeros: 1000 x 1000 with 5 of them has 5 doubles, although the
// dimensions promise a million.
mxArray* host_create_sparse(std::uint64_t rows, std::uint64_t cols, std::size_t nonzeros) {
  const std::uint64_t dims[2] = {rows, cols};
  mxArray* array = new_array(array_class::double_class, false, 2, dims);
  array->sparse = true;
  array->real.assign(nonzeros, 0.0);
  return array;
}

// Skips element_count and allocate, so dimensions too large for memory, or even for a 64-bit
// product, can still be shown to the gateway's size tests.
mxArray* host_describe_array(std::size_t count, const std::uint64_t* dims) {
  mxArray* array = new_array(array_class::double_class, false, count, dims);
  array->has_storage = false;
  return array;
}

// Not for a recorded output: host_release_outputs would delete it a second time.
void host_destroy(mxArray* array) { delete array; }

double* host_real(mxArray* array) {
  return array->real.empty() ? nullptr : array->real.data();
}

double* host_imag(mxArray* array) {
  return array->imag.empty() ? nullptr : array->imag.data();
}

std::size_t host_output_count() { return created_outputs().size(); }

// Indexes in order of creation; an index past the end throws std::out_of_range.
mxArray* host_output(std::size_t index) { return created_outputs().at(index); }

void host_release_outputs() {
  for (mxArray* array : created_outputs()) delete array;
  // Without this the next release would delete the same pointers again.
  created_outputs().clear();
}

std::size_t host_dimension_count(const mxArray* array) { return array->dims.size(); }

const std::uint64_t* host_dimensions(const mxArray* array) { return array->dims.data(); }

extern "C" {

HOST_EXPORT bool mxIsDouble(const mxArray* array) {
  return array->kind == array_class::double_class;
}

HOST_EXPORT bool mxIsComplex(const mxArray* array) { return array->complex; }

HOST_EXPORT bool mxIsSparse(const mxArray* array) { return array->sparse; }

HOST_EXPORT std::size_t mxGetM(const mxArray* array) {
  // With no dimensions both this and mxGetN give 1, matching element_count.
  return array->dims.empty() ? 1 : array->dims[0];
}

// Every dimension after the first, multiplied together (wrapping, like the
// element count of an array described beyond memory).
HOST_EXPORT std::size_t mxGetN(const mxArray* array) {
  // A 2 x 3 x 4 array gives 12, so M times N is the full element count, which the gateway's scalar
  // test relies on.
  std::size_t n = 1;
  for (std::size_t i = 1; i < array->dims.size(); ++i) n *= array->dims[i];
  return n;
}

HOST_EXPORT double mxGetScalar(const mxArray* array) {
  if (array->kind == array_class::double_class)
    return array->real.empty() ? 0.0 : array->real[0];
  if (array->real_bytes.empty()) return 0.0;
  switch (array->kind) {
    case array_class::single_class: return first_as_double<float>(array->real_bytes);
    case array_class::int32_class: return first_as_double<std::int32_t>(array->real_bytes);
    case array_class::char_class: return first_as_double<std::uint16_t>(array->real_bytes);
    default: return first_as_double<unsigned char>(array->real_bytes);
  }
}

HOST_EXPORT double* mxGetPr(const mxArray* array) {
  // Null also for empty and described arrays, whose vector holds nothing.
  if (array->kind != array_class::double_class || array->real.empty()) return nullptr;
  return const_cast<double*>(array->real.data());
}

HOST_EXPORT std::size_t mxGetNumberOfDimensions_730(const mxArray* array) {
  return array->dims.size();
}

HOST_EXPORT const std::size_t* mxGetDimensions_730(const mxArray* array) {
  return array->dims.data();
}

HOST_EXPORT mxArray* mxCreateDoubleMatrix_730(std::size_t rows, std::size_t cols,
                                              mxComplexity complexity) {
  // The new matrix goes on the output list, which owns it until host_release_outputs, so the
  // gateway never frees it.
  return host_new_output(rows, cols, complexity == mxCOMPLEX);
}

}  // extern "C"
