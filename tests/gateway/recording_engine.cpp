// A stand-in for the engine, linked into the probe modules: records the call
// and its nine values, computes nothing, and can be told to fail the way the
// real engine can. The record is global because the gateway under test may
// keep nothing itself; the probe keeps it for the driver.
#include <new>
#include <stdexcept>

#include "engine.h"
#include "probe.h"

#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
scan_record last_call{};
int next_failure = PROBE_RETURNS;
std::uint64_t next_scratch_bytes = 0;
}  // namespace

// No scratch, unless the driver says otherwise for the next call.
std::uint64_t vecspan_engine::scan_scratch_bytes(std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t) {
  const std::uint64_t bytes = next_scratch_bytes;
  next_scratch_bytes = 0;
  return bytes;
}

void vecspan_engine::scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                                std::int32_t channels, std::int32_t mask, std::int32_t s,
                                bool want_direction, double* magnitude, double* direction) {
  last_call = scan_record{last_call.calls + 1, image, rows, cols, channels, mask, s,
                          want_direction, magnitude, direction};
  const int failure = next_failure;
  next_failure = PROBE_RETURNS;
  switch (failure) {
    case PROBE_THROWS_BAD_ALLOC: throw std::bad_alloc();
    case PROBE_THROWS_RUNTIME_ERROR: throw std::runtime_error("probe failure");
    case PROBE_THROWS_INT: throw 42;
    default: break;
  }
}

extern "C" PROBE_EXPORT void vecspan_probe_take(scan_record* record) {
  *record = last_call;
  last_call = scan_record{};
}

extern "C" PROBE_EXPORT void vecspan_probe_fail_next(int failure) { next_failure = failure; }

extern "C" PROBE_EXPORT void vecspan_probe_scratch_next(std::uint64_t bytes) {
  next_scratch_bytes = bytes;
}
