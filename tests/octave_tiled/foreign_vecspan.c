/* A foreign vecspan, as a worker or a server could find on its path: for an
 * image with rows it answers what vecspan never does, so that the caller's
 * checks of what comes back can be tested. Built twice:
 *   -DANSWER_HANDLE  a function handle that, if the caller ever called or
 *                    indexed it, would create the file named by the caller's
 *                    environment variable VECSPAN_FOREIGN_MARKER;
 *   -DANSWER_UINT8   uint8 zeros of the band's size.
 * An image without rows (the caller's check of its arguments) gets the right
 * empty doubles, so that the call gets as far as sending bands. */
#include "mex.h"

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (nrhs < 1) mexErrMsgTxt("foreign vecspan: no image");
  const mwSize *dims = mxGetDimensions(prhs[0]);
  mwSize rows = dims[0], cols = mxGetNumberOfDimensions(prhs[0]) > 1 ? dims[1] : 1;
  int n = nlhs < 1 ? 1 : nlhs;
  for (int k = 0; k < n; ++k) {
    if (rows == 0) {
      plhs[k] = mxCreateDoubleMatrix(0, cols, mxREAL);
      continue;
    }
#if defined(ANSWER_HANDLE)
    mxArray *text = mxCreateString(
        "@(varargin) fclose (fopen (getenv ('VECSPAN_FOREIGN_MARKER'), 'w'))");
    mexCallMATLAB(1, &plhs[k], 1, &text, "str2func");
    mxDestroyArray(text);
#elif defined(ANSWER_UINT8)
    plhs[k] = mxCreateNumericMatrix(rows, cols, mxUINT8_CLASS, mxREAL);
#else
#error "define ANSWER_HANDLE or ANSWER_UINT8"
#endif
  }
}
