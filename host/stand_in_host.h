// Test-side interface of our stand-in host (libmx / libmex).
//
// The stand-in implements the host operations that the gateway imports, in
// both the 32-bit-dimension (_700) and the large-array (_730) variants, and
// adds what a test driver needs: building input arrays of any class, shape
// and storage kind, reading the outputs that a call created, and the error
// type that mexErrMsgTxt throws in place of ending the call.
//
// Not part of the gateway's view of the host: gateway/host_api.h declares
// what the gateway may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#if defined(mx_EXPORTS)
#define VECSPAN_MX_API __declspec(dllexport)
#else
#define VECSPAN_MX_API __declspec(dllimport)
#endif
#else
#define VECSPAN_MX_API __attribute__((visibility("default")))
#endif

typedef struct mxArray_tag mxArray;

// Thrown by mexErrMsgTxt; what() is the message exactly as given, its final
// line feed included.
class VECSPAN_MX_API host_error : public std::runtime_error {
 public:
  explicit host_error(const std::string& message);
  ~host_error() override;
};

enum class array_class { double_class, single_class, int32_class, uint8_class, logical_class,
                         char_class };

// A full array with zero-filled storage (and a zero-filled imaginary part
// when complex); any number of dimensions, including none.
VECSPAN_MX_API mxArray* host_create_array(array_class kind, bool complex, std::size_t count,
                                          const std::uint64_t* dims);

// A real double rows x cols sparse array whose storage holds only
// `nonzeros` values, as a sparse array's does: reading rows * cols values
// from it runs past the end of its block.
VECSPAN_MX_API mxArray* host_create_sparse(std::uint64_t rows, std::uint64_t cols,
                                           std::size_t nonzeros);

// A full real double array that has the given dimensions but no storage at
// all (mxGetPr gives null): for arrays too large to hold.
VECSPAN_MX_API mxArray* host_describe_array(std::size_t count, const std::uint64_t* dims);

VECSPAN_MX_API void host_destroy(mxArray* array);

// The double storage of an array: real parts and imaginary parts (null when
// real). Either is null for an array without storage.
VECSPAN_MX_API double* host_real(mxArray* array);
VECSPAN_MX_API double* host_imag(mxArray* array);

// Every matrix created through mxCreateDoubleMatrix since the last release,
// in creation order. The host owns them until host_release_outputs frees
// them all; the driver calls it after each call.
VECSPAN_MX_API std::size_t host_output_count();
VECSPAN_MX_API mxArray* host_output(std::size_t index);
VECSPAN_MX_API void host_release_outputs();

// Shape as the host holds it, at full width.
VECSPAN_MX_API std::size_t host_dimension_count(const mxArray* array);
VECSPAN_MX_API const std::uint64_t* host_dimensions(const mxArray* array);
