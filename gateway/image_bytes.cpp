// image_bytes: an image of 8-bit values held as doubles, as uint8, for
// vecspan_tiled to send to parcellfun's workers and to cluster servers (see
// matlab/private/byte_copy.m, its one user): an eighth of the bytes to copy
// and to send, and each worker turns them back into the very same doubles.
//
//   bytes = image_bytes (image)
//
// BYTES is a uint8 array of IMAGE's size when every element of IMAGE is a
// real double that is an integer 0 to 255 and not -0 (which would come back
// as +0); else it is [] (0 x 0 double), and the image goes as it is. One pass
// over the image: Octave's own uint8 () followed by the comparisons took
// some four times as long (0.19 s against 0.04 s for a 12 MP image).
//
// It only reads its input (a MEX file that wrote into it would bypass
// Octave's copy-on-write) and writes only the array it makes.
#include <mex.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Whether every value is an integer 0 to 255 that is not -0; the bytes go
// into OUT as they are checked, and OUT is discarded when one fails.
bool to_bytes(const double* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const double value = in[i];
    // Also false for NaN: a NaN compares false with everything.
    if (!(value >= 0.0 && value <= 255.0)) return false;
    const auto byte = static_cast<std::uint8_t>(value);
    if (static_cast<double>(byte) != value || std::signbit(value)) return false;
    out[i] = byte;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1 || nlhs > 1)
    mexErrMsgIdAndTxt("vecspan_tiled:imageBytes", "vecspan_tiled: image_bytes (image): wrong arguments.");
  const mxArray* image = prhs[0];
  if (!mxIsDouble(image) || mxIsComplex(image) || mxIsSparse(image) || mxIsEmpty(image)) {
    plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
    return;
  }
  const std::size_t count = mxGetNumberOfElements(image);
  mxArray* bytes = mxCreateUninitNumericArray(mxGetNumberOfDimensions(image),
                                              const_cast<mwSize*>(mxGetDimensions(image)),
                                              mxUINT8_CLASS, mxREAL);
  if (to_bytes(mxGetPr(image), count, static_cast<std::uint8_t*>(mxGetData(bytes)))) {
    plhs[0] = bytes;
    return;
  }
  mxDestroyArray(bytes);
  plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
}
