// Stand-in libmx: the three operations of the 32-bit-dimension interface,
// over the same array records as the large-array ones. Checked against the
// gateway's own declarations for that interface.
#define VECSPAN_ARRAY_API 700
#include "host_api.h"

#include "host_array.h"

extern "C" {

HOST_EXPORT std::int32_t mxGetNumberOfDimensions_700(const mxArray* array) {
  return static_cast<std::int32_t>(array->dims.size());
}

HOST_EXPORT const std::int32_t* mxGetDimensions_700(const mxArray* array) {
  return array->dims_700.data();
}

HOST_EXPORT mxArray* mxCreateDoubleMatrix_700(std::int32_t rows, std::int32_t cols,
                                              mxComplexity complexity) {
  if (rows < 0 || cols < 0) throw host_error("mxCreateDoubleMatrix_700: negative size");
  return host_new_output(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols),
                         complexity == mxCOMPLEX);
}

}  // extern "C"
