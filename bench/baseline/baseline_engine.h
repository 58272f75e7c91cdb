// The engine of an earlier commit (bench/baseline/CMakeLists.txt), compiled in
// namespace baseline_engine: scan_image with the contract of engine.h.
#pragma once

#include <cstdint>

namespace baseline_engine {
void scan_image(const double* image, std::int32_t rows, std::int32_t cols,
                std::int32_t channels, std::int32_t mask, std::int32_t s,
                bool want_direction, double* magnitude, double* direction);
}  // namespace baseline_engine
