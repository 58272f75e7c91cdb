// The pieces that every window's row maxima go through, against slow scalar
// references: first_largest, fold_partner_column (one to four kept ranks) and
// shift_row_maxima. Row counts and lengths are swept across the
// four-row and eight-value vector loops and their tails, over values drawn
// from a few levels so that ties are frequent, with NaN and -1 among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "first_maximum.h"
#include "reference.h"
#include "simd.h"
#include "row_maxima.h"

using namespace vecspan_engine;

using reference::bits;

namespace {

// The portable lane must really compile the portable code, and an x86-64
// build without the override the SSE2 code.
#if defined(VECSPAN_PORTABLE) && defined(VECSPAN_SSE2)
#error "VECSPAN_PORTABLE must leave VECSPAN_SSE2 undefined"
#endif
#if !defined(VECSPAN_PORTABLE) && (defined(__x86_64__) || defined(_M_X64)) && !defined(VECSPAN_SSE2)
#error "an x86-64 build must take the SSE2 code"
#endif

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The first index holding the largest value above -1, by the definition.
std::int32_t first_largest_index(const std::vector<double>& values) {
  double best = -1.0;
  std::int32_t at = -1;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (values[k] > best) {
      best = values[k];
      at = static_cast<std::int32_t>(k);
    }
  return at;
}

TEST(FirstLargest, NamedCases) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::int32_t index;  // -1: none above -1
  };
  const std::vector<Case> cases = {
      {"empty", {}, -1},
      {"all -1", {-1, -1, -1, -1, -1, -1, -1, -1, -1}, -1},
      {"one value", {0.5}, 0},
      {"tie in the first vector pair goes to the lower", {0.25, 0.5, 0.5, 0.1}, 1},
      {"tie across the two chains of four", {0.1, 0.2, 0.3, 0.9, 0.1, 0.2, 0.3, 0.9}, 3},
      {"maximum in the scalar tail", {0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.2, 0.7}, 9},
      {"-0 before +0 keeps -0", {-1, -0.0, 0.0, -1, 0.0}, 1},
      {"+0 before -0 keeps +0", {-1, -1, -1, -1, -1, 0.0, -0.0}, 5},
      {"-0 as the only maximum", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -0.0}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t top_i = 99;
    const double top =
        first_largest(c.values.data(), static_cast<std::int32_t>(c.values.size()), top_i);
    EXPECT_EQ(top_i, c.index);
    if (c.index >= 0) {
      EXPECT_EQ(bits(top), bits(c.values[static_cast<std::size_t>(c.index)]));
    }
  }
}

// Lengths across the 8- and 4-value loops, their tails and the 64-value words
// of the index search; values from a few levels, both zeros among them.
TEST(FirstLargest, SweptLengthsWithTiesAndSignedZeros) {
  const double levels[] = {-1.0, -0.0, 0.0, 0.125, 0.25, 0.5, 0.75};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> level(0, 6);
  for (const std::int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 31, 63, 64,
                                   65, 66, 127, 128, 130, 200}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> values(static_cast<std::size_t>(count));
      // Fewer levels in some trials: long runs of -1 and ties at the top.
      const int highest = trial % 3 == 0 ? 2 : 6;
      for (double& v : values) v = levels[std::min(level(rng), highest)];
      SCOPED_TRACE(::testing::Message() << "count " << count << " trial " << trial);
      std::int32_t top_i = 99;
      const double top = first_largest(values.data(), count, top_i);
      const std::int32_t want = first_largest_index(values);
      ASSERT_EQ(top_i, want);
      if (want >= 0) {
        ASSERT_EQ(bits(top), bits(values[static_cast<std::size_t>(want)]));
      }
    }
  }
}

// Kept ranks of `rows` rows as the scan keeps them: value[k][i] and
// partner[k][i] for rank k of row i.
struct Rows {
  explicit Rows(std::int32_t n)
      : value(MOST_KEPT, std::vector<double>(static_cast<std::size_t>(n), -1.0)),
        partner(MOST_KEPT, std::vector<std::int32_t>(static_cast<std::size_t>(n), -1)) {}
  KeptRanks ranks(std::int32_t count) {
    KeptRanks kept{};
    for (std::int32_t k = 0; k < MOST_KEPT; ++k) {
      kept.value[k] = value[static_cast<std::size_t>(k)].data();
      kept.partner[k] = partner[static_cast<std::size_t>(k)].data();
    }
    kept.count = count;
    return kept;
  }
  std::vector<std::vector<double>> value;
  std::vector<std::vector<std::int32_t>> partner;
};

// The fold by its definition: partners in ascending order; a distance
// strictly greater than rank k's (and not than any rank above) takes rank k,
// and the ranks from k on move one down, the last one dropping out.
void reference_fold(const std::vector<std::vector<double>>& d, std::int32_t first_partner,
                    std::int32_t count, Rows& r) {
  const auto ranks = static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < d.size(); ++i) {
    for (std::size_t b = 0; b < d[i].size(); ++b) {
      const double v = d[i][b];
      std::size_t k = 0;
      while (k < ranks && !(v > r.value[k][i])) ++k;
      if (k == ranks) continue;
      for (std::size_t down = ranks - 1; down > k; --down) {
        r.value[down][i] = r.value[down - 1][i];
        r.partner[down][i] = r.partner[down - 1][i];
      }
      r.value[k][i] = v;
      r.partner[k][i] = first_partner + static_cast<std::int32_t>(b);
    }
  }
}

// fold_partner_column on distances d[i][b] (row i, partner first_partner+b),
// each placed at entry `at` of its own run of kept distances, as the scan
// points at them.
void engine_fold(const std::vector<std::vector<double>>& d, std::int32_t mask,
                 std::int32_t first_partner, std::int32_t at, std::int32_t count, Rows& r) {
  const auto row_count = static_cast<std::int32_t>(d.size());
  std::vector<std::vector<double>> runs;
  std::vector<const double*> partners;
  runs.reserve(d.size() * static_cast<std::size_t>(mask));
  for (const auto& row : d)
    for (double v : row) {
      runs.emplace_back(static_cast<std::size_t>(at) + 3, 1e300);  // only `at` is read
      runs.back()[static_cast<std::size_t>(at)] = v;
      partners.push_back(runs.back().data());
    }
  const KeptRanks kept = r.ranks(count);
  switch (count) {
    case 1: fold_partner_column<1>(partners.data(), row_count, mask, first_partner, at, kept); break;
    case 2: fold_partner_column<2>(partners.data(), row_count, mask, first_partner, at, kept); break;
    case 3: fold_partner_column<3>(partners.data(), row_count, mask, first_partner, at, kept); break;
    default: fold_partner_column<4>(partners.data(), row_count, mask, first_partner, at, kept);
  }
}

void expect_same_rows(const Rows& have, const Rows& want, std::int32_t count) {
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
    for (std::size_t i = 0; i < want.value[k].size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "rank " << k << ", row " << i);
      ASSERT_EQ(bits(have.value[k][i]), bits(want.value[k][i]));
      ASSERT_EQ(have.partner[k][i], want.partner[k][i]);
    }
}

// Row counts from 1 to a whole window, so that every count of rows left over
// by four meets the vector loop; two columns folded in turn, the second onto
// what the first left; one to four kept ranks. Distances are never -0 in the
// scan (1 - y is +0 when y is 1, identical vectors give +0), so the levels
// hold +0 alone.
TEST(FoldPartnerColumn, EqualsTheDefinitionAcrossRowCountsRanksTiesAndNaN) {
  const double levels[] = {-1.0, 0.0, 0.25, 0.5, 0.75, NaN};
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(0, 5);
  for (const std::int32_t mask : {1, 3, 5, 7}) {
    for (std::int32_t row_count = 1; row_count <= mask * mask; ++row_count) {
      for (std::int32_t count = 1; count <= MOST_KEPT; ++count) {
        for (int trial = 0; trial < 6; ++trial) {
          SCOPED_TRACE(::testing::Message() << "mask " << mask << ", " << row_count << " rows, "
                                            << count << " ranks, trial " << trial);
          Rows have(row_count), want(row_count);
          for (std::int32_t column = 0; column < 2; ++column) {
            std::vector<std::vector<double>> d(static_cast<std::size_t>(row_count),
                                               std::vector<double>(static_cast<std::size_t>(mask)));
            // Some trials with two levels only: ties in every row.
            const int highest = trial % 2 == 0 ? 2 : 5;
            for (auto& row : d)
              for (double& v : row) v = levels[std::min(level(rng), highest)];
            const std::int32_t first_partner = column * mask;
            const std::int32_t at = trial;
            engine_fold(d, mask, first_partner, at, count, have);
            reference_fold(d, first_partner, count, want);
            expect_same_rows(have, want, count);
          }
        }
      }
    }
  }
}

// A step to the right: rows of the vectors that stay move down by mask with
// their partners, the rest start from nothing; with more than one rank every
// row that starts again also names -1 as its partners. Ranks beyond the
// count stay as they were.
TEST(ShiftRowMaxima, MovesTheRowsThatStayAndClearsTheRest) {
  for (const std::int32_t mask : {1, 3, 5}) {
    for (std::int32_t count = 1; count <= MOST_KEPT; ++count) {
      SCOPED_TRACE(::testing::Message() << "mask " << mask << ", " << count << " ranks");
      const std::int32_t n = mask * mask;
      Rows r(n);
      for (std::size_t k = 0; k < MOST_KEPT; ++k)
        for (std::int32_t i = 0; i < n; ++i) {
          const auto at = static_cast<std::size_t>(i);
          r.value[k][at] = 0.5 + i - 0.125 * static_cast<double>(k);
          r.partner[k][at] = (2 + static_cast<std::int32_t>(k)) * n + i;
        }
      const Rows before = r;
      shift_row_maxima(r.ranks(count), n, mask);
      for (std::size_t k = 0; k < MOST_KEPT; ++k)
        for (std::int32_t i = 0; i < n; ++i) {
          SCOPED_TRACE(::testing::Message() << "rank " << k << ", row " << i);
          const auto at = static_cast<std::size_t>(i);
          const bool moved = static_cast<std::int32_t>(k) < count;
          const bool stays = i < n - mask;
          const auto from = static_cast<std::size_t>(i + mask);
          EXPECT_EQ(bits(r.value[k][at]), bits(!moved ? before.value[k][at]
                                               : stays ? before.value[k][from]
                                                       : -1.0));
          EXPECT_EQ(r.partner[k][at], !moved  ? before.partner[k][at]
                                      : stays ? before.partner[k][from] - mask
                                      : count > 1 ? -1
                                                  : before.partner[k][at]);
        }
    }
  }
}

}  // namespace
