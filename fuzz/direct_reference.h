// The direct reference of the engine tests (tests/engine/reference.h), built
// in a file of its own without the fuzzer's coverage instrumentation: it is
// the oracle, not code under test, and instrumented it takes most of the time.
#pragma once

#include <vector>

#include "reference.h"

reference::Result direct_reference_scan(const std::vector<double>& image, int rows, int cols,
                                        int channels, int mask, int s);
