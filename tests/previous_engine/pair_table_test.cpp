#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "previous_engine/pair_table.h"
#include "reference.h"

// The full pair-table build of the previous engine, which the window slide
// and the scan of that engine start from.
using reference::bits;

namespace {

// A table over n vectors with every cell -1, as the scan leaves it after creation.
struct Table {
  explicit Table(int count)
      : n(count), cells(std::size_t(count) * count, -1.0), rows(count), row_max(count, 123.0),
        row_arg(count, 77) {
    for (int i = 0; i < n; ++i) rows[i] = cells.data() + std::size_t(i) * n;
  }
  int n;
  std::vector<double> cells;
  std::vector<double*> rows;
  std::vector<double> row_max;
  std::vector<std::int32_t> row_arg;
};

void build(const std::vector<std::vector<double>>& vectors, Table& t) {
  std::vector<const double*> refs;
  for (const auto& v : vectors) refs.push_back(v.data());
  const auto channels = static_cast<std::int32_t>(vectors[0].size());
  std::vector<double> norms(t.n);
  previous_engine::compute_norms(refs.data(), norms.data(), t.n, channels);
  previous_engine::build_pair_table(refs.data(), t.rows.data(), t.row_max.data(), norms.data(),
                   t.row_arg.data(), t.n, channels);
}

TEST(BuildPairTable, RowMaximaTiesNaNsAndUntouchedCells) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Vector 0 is equally far from 1 and 3 (ties go to 1); 4 is NaN, so row 4's
  // only distance is NaN and every distance to 4 is NaN.
  const std::vector<std::vector<double>> v = {{10}, {20}, {10}, {0}, {nan}, {10}};
  Table t(6);
  build(v, t);
  EXPECT_EQ(t.row_arg[0], 1);
  EXPECT_EQ(bits(t.row_max[0]), bits(t.cells[1]));
  EXPECT_EQ(t.row_arg[1], 3);  // 20 against 0 is the farthest
  EXPECT_EQ(bits(t.row_max[4]), bits(-1.0)) << "an all-NaN row has no maximum";
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) {
      SCOPED_TRACE(::testing::Message() << "cell " << i << "," << j);
      EXPECT_EQ(bits(t.rows[i][j]), bits(-1.0));
    }
  }
  EXPECT_EQ(t.row_max[5], 123.0) << "the last row has no partner and is never written";
  EXPECT_EQ(t.row_arg[5], 77);
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 6; ++j) {
      SCOPED_TRACE(::testing::Message() << "pair " << i << "," << j);
      const double expected = reference::distance(v[i], v[j]);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(t.rows[i][j]));
      } else {
        EXPECT_EQ(bits(t.rows[i][j]), bits(expected));
      }
    }
  }
}

TEST(BuildPairTable, SingleVectorWritesNothing) {
  Table t(1);
  build({{5, 6}}, t);
  EXPECT_EQ(t.row_max[0], 123.0);
  EXPECT_EQ(t.row_arg[0], 77);
  EXPECT_EQ(bits(t.cells[0]), bits(-1.0));
}

}  // namespace
