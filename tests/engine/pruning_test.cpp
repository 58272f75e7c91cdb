#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image_scan.h"
#include "pruning.h"
#include "reference.h"

using namespace vecspan_engine;

using reference::bits;

namespace {

// A table given by its distances, with row_max/row_arg as a build leaves them.
struct Table {
  explicit Table(const std::vector<std::vector<double>>& d)
      : n(int(d.size())), cells(d), rows(n), row_max(n, -1.0), second_max(n, -1.0),
        row_arg(n, 1), second_arg(n, 1) {
    for (int i = 0; i < n; ++i) {
      rows[i] = cells[i].data();
      for (int j = i + 1; j < n; ++j)
        if (d[i][j] > row_max[i]) {
          row_max[i] = d[i][j];
          row_arg[i] = j;
        }
      for (int j = i + 1; j < n; ++j)
        if (j != row_arg[i] && d[i][j] > second_max[i]) {
          second_max[i] = d[i][j];
          second_arg[i] = j;
        }
    }
  }
  int n;
  std::vector<std::vector<double>> cells;
  std::vector<const double*> rows;
  std::vector<double> row_max, second_max;
  std::vector<std::int32_t> row_arg, second_arg;
};

// The initial search of the scan followed by s passes.
reference::Pair prune(const Table& t, int s) {
  reference::Pair p;
  for (int i = 0; i + 1 < t.n; ++i)
    if (t.row_max[i] > p.dist) p = {t.row_max[i], i, t.row_arg[i]};
  struct TableRows {
    const Table& t;
    void search_row(std::int32_t i, const unsigned char* active, double& value,
                    std::int32_t& partner) const {
      value = -1.0;
      partner = -1;
      for (int j = i + 1; j < t.n; ++j)
        if (active[j] && t.cells[i][j] > value) {
          value = t.cells[i][j];
          partner = j;
        }
    }
  };
  std::vector<unsigned char> flags(t.n + 1, 1);
  flags[0] = 0;  // active[-1]
  unsigned char* active = flags.data() + 1;
  std::vector<double> bound(t.n);
  std::vector<std::int32_t> work_arg(t.n);
  select_robust_pair(TableRows{t}, t.row_max.data(), t.row_arg.data(), t.second_max.data(),
                     t.second_arg.data(), t.n, s, active, bound.data(), work_arg.data(), p.dist,
                     p.i, p.j);
  return p;
}

// Direct passes over all active pairs; the pair that the indices name when a
// pass finds nothing is the last one found.
reference::Pair direct(const Table& t, int s) {
  std::vector<bool> active(t.n, true);
  reference::Pair p = reference::best_pair(t.cells, active), last = p;
  for (int pass = 0; pass < s && pass <= t.n; ++pass) {
    if (p.i >= 0) active[p.i] = active[p.j] = false;
    p = reference::best_pair(t.cells, active);
    if (p.i >= 0) last = p;
  }
  return {p.dist, last.i, last.j};
}

TEST(SelectRobustPair, WorkedExample) {
  std::vector<std::vector<double>> d(9, std::vector<double>(9, -1.0));
  for (int i = 0; i < 9; ++i)
    for (int j = i + 1; j < 9; ++j) d[i][j] = 0.1;
  d[0][4] = 0.9, d[1][4] = 0.8, d[2][6] = 0.7, d[3][6] = 0.6, d[3][5] = 0.55, d[1][7] = 0.5,
  d[5][6] = 0.3;
  const Table t(d);
  const double inf = std::numeric_limits<double>::infinity();
  struct Expected {
    double magnitude;
    int i, j;
    double direction;
  };
  const Expected expected[] = {{0.9, 0, 4, std::atan(1.0)},  {0.7, 2, 6, std::atan(-1.0)},
                               {0.55, 3, 5, std::atan(inf)}, {0.5, 1, 7, 0.0},
                               {-1.0, 1, 7, 0.0},            {-1.0, 1, 7, 0.0}};
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(::testing::Message() << "s " << s);
    const reference::Pair p = prune(t, s);
    EXPECT_EQ(p.dist, expected[s].magnitude);
    EXPECT_EQ(p.i, expected[s].i);
    EXPECT_EQ(p.j, expected[s].j);
    EXPECT_EQ(bits(pair_direction(p.i, p.j, 3)), bits(expected[s].direction));
  }
}

TEST(SelectRobustPair, ConstantWindowTakesConsecutivePairs) {
  const Table t(std::vector<std::vector<double>>(9, std::vector<double>(9, 0.0)));
  const int expected[][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
  for (int s = 0; s < 4; ++s) {
    const reference::Pair p = prune(t, s);
    EXPECT_EQ(p.dist, 0.0) << s;
    EXPECT_EQ(p.i, expected[s][0]) << s;
    EXPECT_EQ(p.j, expected[s][1]) << s;
  }
  for (int s : {4, 5, 1000, std::numeric_limits<int>::max()}) {
    const reference::Pair p = prune(t, s);
    EXPECT_EQ(p.dist, -1.0) << s;
    EXPECT_EQ(p.i, 6) << "the indices keep naming the last pair found, s " << s;
    EXPECT_EQ(p.j, 7) << s;
  }
}

TEST(SelectRobustPair, EqualsDirectPassesOnRandomTablesWithTiesAndNaNs) {
  std::mt19937 rng(3);
  const double levels[] = {0.1, 0.2, 0.2, 0.3, 0.5, std::numeric_limits<double>::quiet_NaN(),
                           -1.0, -2.0, 0.0};
  std::uniform_int_distribution<int> pick(0, 8);
  for (int n : {1, 2, 3, 7, 9, 12, 25, 70}) {
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<std::vector<double>> d(n, std::vector<double>(n, -1.0));
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) d[i][j] = levels[pick(rng) % (trial % 2 ? 9 : 4)];
      const Table t(d);
      for (int s = 0; s <= n / 2 + 2; ++s) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial << " s " << s);
        const reference::Pair got = prune(t, s), want = direct(t, s);
        ASSERT_EQ(bits(got.dist), bits(want.dist));
        if (want.i >= 0) {
          ASSERT_EQ(got.i, want.i);
          ASSERT_EQ(got.j, want.j);
        }
      }
    }
  }
}

TEST(SelectRobustPair, AllNaNWindowHasNoPairThroughEveryPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Table t(std::vector<std::vector<double>>(9, std::vector<double>(9, nan)));
  for (int s : {0, 1, 7, std::numeric_limits<int>::max()}) {
    const reference::Pair p = prune(t, s);
    EXPECT_EQ(p.dist, -1.0) << s;
    EXPECT_EQ(p.i, -1) << "no pair was ever found, s " << s;
  }
}

}  // namespace
