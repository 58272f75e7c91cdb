// The hooks of the probe modules: the gateway linked with a recording engine
// (recording_engine.cpp) in place of the real one, so that a test can see
// exactly what reached scan_image.
#pragma once

#include <cstdint>

// One call of scan_image as the engine received it; calls counts every call
// since the last take.
struct scan_record {
  std::int32_t calls;
  const double* image;
  std::int32_t rows;
  std::int32_t cols;
  std::int32_t channels;
  std::int32_t mask;
  std::int32_t s;
  bool want_direction;
  double* magnitude;
  double* direction;
};

// How the next call of scan_image ends instead of returning.
enum probe_failure : int {
  PROBE_RETURNS = 0,
  PROBE_THROWS_BAD_ALLOC = 1,
  PROBE_THROWS_RUNTIME_ERROR = 2,  // with the text "probe failure"
  PROBE_THROWS_INT = 3,
};

// Exported by the probe modules under these names.
extern "C" {
typedef void (*probe_take_function)(scan_record* record);  // copies, then clears
typedef void (*probe_fail_next_function)(int failure);
// What scan_scratch_bytes reports for the next call (0 otherwise).
typedef void (*probe_scratch_next_function)(std::uint64_t bytes);
}
#define PROBE_TAKE_NAME "vecspan_probe_take"
#define PROBE_FAIL_NEXT_NAME "vecspan_probe_fail_next"
#define PROBE_SCRATCH_NEXT_NAME "vecspan_probe_scratch_next"
