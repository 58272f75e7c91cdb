// Direction of a pair of window positions; the rest of the scan is engine.h.
#pragma once

#include <cstdint>

// atan(row difference / column difference) of window indices i < j, rows
// counted downward: in (-pi/2, pi/2], exactly pi/2 for a shared column.
double pair_direction(std::int32_t i, std::int32_t j, std::int32_t mask);
