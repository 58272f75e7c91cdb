// Stand-in libmex. A real host ends the call in mexErrMsgTxt and never comes
// back; here the end is a host_error carrying the exact message bytes, which
// unwinds through the gateway to the driver that made the call.
#define VECSPAN_ARRAY_API 730
#include "host_api.h"

#include "host_array.h"

extern "C" HOST_EXPORT void mexErrMsgTxt(const char* message) { throw host_error(message); }
