// Robust pair pruning: set aside both vectors of the current most distant pair
// and find the most distant pair among the vectors left, s times.
#pragma once

#include <cstdint>

namespace previous_engine {

// On entry best_dist/best_i/best_j is the window's most distant pair (best_dist
// -1 when the window has none), active is all 1, and the table is read-only.
// Each pass clears active[best_i] and active[best_j] and finds the most distant
// pair of active vectors whose distance exceeds -1 (ties: lowest i, then lowest
// j), searching a row again only when its cached partner is gone and its cached
// maximum could still win. Once a pass finds nothing every further pass would
// repeat it unchanged, so the passes stop there: best_dist stays -1 and
// best_i/best_j keep naming the last pair found. With s <= 0 nothing happens.
void select_robust_pair(const double* const* dist, const double* row_max,
                        const std::int32_t* row_arg, std::int32_t n,
                        std::int32_t s, unsigned char* active,
                        double* work_max, double& best_dist,
                        std::int32_t& best_i, std::int32_t& best_j);

}  // namespace previous_engine
