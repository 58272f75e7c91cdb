// What MATLAB's mex links into every MEX file beside the sources it is given:
// a mexfilerequiredapiversion of the build tool's own. Ours stores values
// that no gateway build stores, so that a caller can tell whose it got.
#include "api_version_stand_in.h"

#if defined(_WIN32)
#define STAND_IN_EXPORT __declspec(dllexport)
#else
#define STAND_IN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" STAND_IN_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel,
                                                          unsigned int* target_api_ver) {
  *built_by_rel = STAND_IN_BUILT_BY_RELEASE;
  *target_api_ver = STAND_IN_TARGET_API_VERSION;
}
