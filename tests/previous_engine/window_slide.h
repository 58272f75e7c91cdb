// Window slide: carry the pair table of pixel (r, c-1) to pixel (r, c) in place.
//
// With the column-major window numbering, vector m of the new window is vector
// m + mask of the previous one and the new image column enters at indices
// R = n - mask .. n-1. Shared pairs are copied, only pairs with the new column
// are computed, and the result equals a full build bit for bit in every cell
// above the diagonal, in row_max[0 .. n-2] and in row_arg wherever row_max > -1.
#pragma once

#include <cstdint>

namespace previous_engine {

// norms[k] <- norms[k + mask] for k < R, in ascending order; the norms of the
// new column are computed from window_vectors.
void shift_norms(const double* const* window_vectors, double* norms,
                 std::int32_t mask, std::int32_t n, std::int32_t channels);

// Needs the new window's vectors and norms (after shift_norms) and the table of
// the window one column to the left, as its build or slide left it.
void slide_pair_table(const double* const* window_vectors, double* const* dist,
                      double* row_max, const double* norms,
                      std::int32_t* row_arg, std::int32_t n, std::int32_t mask,
                      std::int32_t channels);

}  // namespace previous_engine
