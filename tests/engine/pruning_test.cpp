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

// A table given by its distances, with the kept ranks of every row as the
// fold leaves them: rank k is the first largest distance of the row without
// the partners of ranks 0 .. k-1 (-1 and partner -1 when none exceeds -1).
struct Table {
  explicit Table(const std::vector<std::vector<double>>& d)
      : n(int(d.size())), cells(d),
        value(MOST_KEPT, std::vector<double>(d.size(), -1.0)),
        partner(MOST_KEPT, std::vector<std::int32_t>(d.size(), -1)),
        no_partner(d.size(), -1) {
    for (int i = 0; i < n; ++i)
      for (std::size_t k = 0; k < MOST_KEPT; ++k)
        for (int j = i + 1; j < n; ++j) {
          bool taken = false;
          for (std::size_t above = 0; above < k; ++above) taken = taken || partner[above][i] == j;
          if (!taken && d[i][j] > value[k][i]) {
            value[k][i] = d[i][j];
            partner[k][i] = j;
          }
        }
  }
  int n;
  std::vector<std::vector<double>> cells;
  std::vector<std::vector<double>> value;
  std::vector<std::vector<std::int32_t>> partner;
  std::vector<std::int32_t> no_partner;
};

// The initial search of the scan followed by s passes with `count` kept
// ranks (one: the row maximum bounds a row whose partner is set aside, as in
// the scan by table). misses: what select_robust_pair returns.
reference::Pair prune(Table& t, int s, int count = MOST_KEPT, std::int32_t* misses = nullptr) {
  reference::Pair p;
  for (int i = 0; i + 1 < t.n; ++i)
    if (t.value[0][i] > p.dist) p = {t.value[0][i], i, t.partner[0][i]};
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
  KeptRanks kept{};
  for (std::size_t k = 0; k < MOST_KEPT; ++k) {
    kept.value[k] = t.value[k].data();
    kept.partner[k] = t.partner[k].data();
  }
  kept.count = count;
  std::vector<unsigned char> flags(t.n + 1, 1);
  flags[0] = 0;  // active[-1]
  unsigned char* active = flags.data() + 1;
  std::vector<double> bound(t.n);
  std::vector<std::int32_t> work_arg(t.n);
  const std::int32_t found_missing = select_robust_pair(
      TableRows{t}, kept, kept.value[0], kept.partner[0], kept.value[count > 1 ? 1 : 0],
      count > 1 ? kept.partner[1] : t.no_partner.data(), t.n, s, active, bound.data(),
      work_arg.data(), p.dist, p.i, p.j);
  if (misses != nullptr) *misses = found_missing;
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
  Table t(d);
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
  Table t(std::vector<std::vector<double>>(9, std::vector<double>(9, 0.0)));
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
      Table t(d);
      for (int s = 0; s <= n / 2 + 2; ++s) {
        const reference::Pair want = direct(t, s);
        std::int32_t misses_first = 0;
        // Every number of kept ranks: passes that step through ranks 2 and 3,
        // run past them into a search, or meet a rank at -1.
        for (int count = 1; count <= MOST_KEPT; ++count) {
          SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial << " s " << s
                                            << " ranks " << count);
          std::int32_t misses = 0;
          const reference::Pair got = prune(t, s, count, &misses);
          ASSERT_EQ(bits(got.dist), bits(want.dist));
          if (want.i >= 0) {
            ASSERT_EQ(got.i, want.i);
            ASSERT_EQ(got.j, want.j);
          }
          // The scan chooses ranks 2 and 3 from the misses: those must not
          // depend on them (one rank bounds rows by their maximum instead of
          // their second, and misses more).
          if (count == 2) misses_first = misses;
          if (count > 2) {
            ASSERT_EQ(misses, misses_first);
          }
        }
      }
    }
  }
}

TEST(SelectRobustPair, AllNaNWindowHasNoPairThroughEveryPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Table t(std::vector<std::vector<double>>(9, std::vector<double>(9, nan)));
  for (int s : {0, 1, 7, std::numeric_limits<int>::max()}) {
    const reference::Pair p = prune(t, s);
    EXPECT_EQ(p.dist, -1.0) << s;
    EXPECT_EQ(p.i, -1) << "no pair was ever found, s " << s;
  }
}

}  // namespace
