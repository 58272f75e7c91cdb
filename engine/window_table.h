// Large masks: the distances of one window in a table, row i holding those
// to its partners i+1 .. n-1 at WindowRows::copy_start(i, n), carried along
// each image row (the plan's Walk::table).
#pragma once

#include <cstdint>

#include "scan_plan.h"

namespace vecspan_engine {

struct TableScratch {
  double* table;
  double* vectors;  // n vectors of `channels` values
  double* norms;
  double* row_max;
  std::int32_t* row_arg;
  std::int32_t* no_partner;  // n entries of -1
  double* bound;
  std::int32_t* work_arg;
  unsigned char* active;  // active[-1] is 0
};

// Every window of the image by the table: the first window of an image row
// builds it; each step to the right carries the rows of the vectors that stay
// and computes the pairs with the new column.
void scan_by_table(const double* image, std::int32_t rows, std::int32_t cols,
                   std::int32_t channels, const ScanPlan& plan, bool want_direction,
                   double* magnitude, double* direction, const TableScratch& t);

}  // namespace vecspan_engine
