// The windows of the image walked in strips of output columns over the
// distances kept per pixel pair (the plan's Walk::strips): the kept rows, the
// row maxima folded along each image row, and each window's pair and passes
// as the plan says.
#pragma once

#include <cstdint>

#include "scan_plan.h"
#include "scratch_layout.h"

namespace vecspan_engine {

void scan_by_strips(const double* image, std::int32_t rows, std::int32_t cols,
                    std::int32_t channels, const ScanPlan& plan, const Layout& layout,
                    const Scratch& scratch, bool want_direction, double* magnitude,
                    double* direction);

}  // namespace vecspan_engine
