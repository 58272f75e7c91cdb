// The engine of an earlier commit (bench/baseline/CMakeLists.txt), compiled in
// namespace baseline_engine: scan_image with the contract of engine.h.
#pragma once

#include <cstdint>

// Engines from the commit that put the engine in namespace vecspan_engine on
// are wrapped one level deeper (VECSPAN_BASELINE_NAMESPACED, set when the
// archived engine.h names it).
namespace baseline_engine {
#if defined(VECSPAN_BASELINE_NAMESPACED)
namespace vecspan_engine {
void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction);
}  // namespace vecspan_engine
using vecspan_engine::scan_image;
#else
void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction);
#endif
}  // namespace baseline_engine
