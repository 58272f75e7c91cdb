// Our own declarations of the host operations that the vecspan gateway uses,
// written from their documented behaviour; nothing here is taken from the
// host's headers. Exactly one array interface is declared per build:
//
//   VECSPAN_ARRAY_API=700  32-bit-dimension interface (_700 variants)
//   VECSPAN_ARRAY_API=730  large-array interface (_730 variants)
//
// Only the three dimension-related operations differ between the two; the
// rest are the same functions under their plain names. The Octave build does
// not use this header: it includes Octave's own <mex.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(VECSPAN_ARRAY_API) || (VECSPAN_ARRAY_API != 700 && VECSPAN_ARRAY_API != 730)
#error "host_api.h: define VECSPAN_ARRAY_API as 700 or 730"
#endif

// The row and column counts are 64-bit unsigned in both interfaces.
static_assert(sizeof(std::size_t) == 8, "the host interfaces are 64-bit only");

extern "C" {

// Opaque: the gateway reaches an array only through the operations below.
typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
double mxGetScalar(const mxArray* array);
// Real parts only, for a complex array.
double* mxGetPr(const mxArray* array);

// Raises the host error with this text; does not come back.
void mexErrMsgTxt(const char* message);

#if VECSPAN_ARRAY_API == 700
std::int32_t mxGetNumberOfDimensions_700(const mxArray* array);
const std::int32_t* mxGetDimensions_700(const mxArray* array);
mxArray* mxCreateDoubleMatrix_700(std::int32_t rows, std::int32_t cols, mxComplexity complexity);
#else
std::size_t mxGetNumberOfDimensions_730(const mxArray* array);
const std::size_t* mxGetDimensions_730(const mxArray* array);
mxArray* mxCreateDoubleMatrix_730(std::size_t rows, std::size_t cols, mxComplexity complexity);
#endif

}  // extern "C"
