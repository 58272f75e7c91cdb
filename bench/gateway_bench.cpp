// The gateway's cost per call around the engine, as a host pays it on a tiny
// call: below the size from which the gateway asks the system for the memory
// available, and above it, where it reads the system's figures (on Linux
// /proc/meminfo and the cgroup files). The gateway is compiled in with an
// engine that computes nothing and reports the scratch the case sets, so
// the two cases differ in the check alone; the host is our stand-in.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine.h"
#include "stand_in_host.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {
std::uint64_t reported_scratch = 0;
}  // namespace

std::uint64_t vecspan_engine::scan_scratch_bytes(std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t) {
  return reported_scratch;
}
void vecspan_engine::scan_image(const double*, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t, bool, double*, double*) {}

namespace {

// [m, d] = vecspan (5 x 5 x 3 image) with the engine reporting `scratch`
// bytes: 1 MiB is below the checked size, 256 MiB above it (and fits).
void gateway_call(benchmark::State& state) {
  reported_scratch = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::uint64_t dims[3] = {5, 5, 3};
  mxArray* image = host_create_array(array_class::double_class, false, 3, dims);
  const mxArray* inputs[1] = {image};
  for (auto _ : state) {
    mxArray* outputs[2] = {nullptr, nullptr};
    try {
      mexFunction(2, outputs, 1, inputs);
    } catch (const host_error& refused) {
      state.SkipWithError(refused.what());
      break;
    }
    benchmark::DoNotOptimize(outputs[0]);
    host_release_outputs();
  }
  host_destroy(image);
}
BENCHMARK(gateway_call)->ArgName("scratch_MiB")->Arg(1)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
