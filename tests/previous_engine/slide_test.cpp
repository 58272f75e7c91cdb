/*
 * Moves a window across small images and checks the table it carries along against one built from
 * scratch. Window owns the vectors and the table: gather loads a position, then build fills the
 * table or slide updates the one already there. Random images cover whole tables, and two
 * hand-worked images settle which partner wins a tie.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "previous_engine/image_scan.h"
#include "previous_engine/pair_table.h"
#include "previous_engine/window_slide.h"
#include "reference.h"

// The window slide of the previous engine, the reference that the scan is
// compared with: its table must equal a full build after every step.
using namespace previous_engine;
using reference::bits;

namespace {

// The pair table of one window together with its vectors, laid out as the scan
// lays it out: -1 in every cell after creation, row references into blocks.
struct Window {
  // The 99s and the -1 cells are marks that later show whether an entry was written. refs and rows
  // point into this object's own storage, so a copied Window would still use the original's.
  Window(int side, int channel_count)
      : mask(side), n(side * side), channels(channel_count),
        vector_cells(std::size_t(n) * channels + 1), refs(n), norms(n),
        cells(std::size_t(n) * n, -1.0), rows(n), row_max(n, 99.0), row_arg(n, 99) {
    for (int m = 0; m < n; ++m) {
      refs[m] = vector_cells.data() + std::size_t(m) * channels;
      rows[m] = cells.data() + std::size_t(m) * n;
    }
  }
  // Vectors of the window centred at (r, c).
  void gather(const std::vector<double>& image, int img_rows, int img_cols, int r, int c) {
    // m runs down the columns: with mask 3, vector 5 lies in window row 2, column 1. The centre
    // must be at least half pixels from every border, as no index is checked.
    const int half = (mask - 1) / 2;
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < channels; ++k)
        vector_cells[std::size_t(m) * channels + k] =
            image[(r - half + m % mask) + std::size_t(c - half + m / mask) * img_rows +
                  std::size_t(k) * img_rows * img_cols];
  }
  void build() {
    compute_norms(refs.data(), norms.data(), n, channels);
    build_pair_table(refs.data(), rows.data(), row_max.data(), norms.data(), row_arg.data(), n,
                     channels);
  }
  // Needs gather first, for the centre one column right of the last build or slide. The norms are
  // shifted before the table because slide_pair_table reads them.
  void slide() {
    shift_norms(refs.data(), norms.data(), mask, n, channels);
    slide_pair_table(refs.data(), rows.data(), row_max.data(), norms.data(), row_arg.data(), n,
                     mask, channels);
  }
  // Declared ahead of the vectors: members initialise in this order, and the vectors' sizes use n
  // and channels.
  int mask, n, channels;
  std::vector<double> vector_cells;
  std::vector<const double*> refs;
  std::vector<double> norms, cells;
  std::vector<double*> rows;
  std::vector<double> row_max;
  std::vector<std::int32_t> row_arg;
};

// Every entry that anything reads must equal a full build; the cells on and
// below the diagonal and the last row's entries must be left alone.
void expect_same_table(const Window& slid, const Window& built) {
  const int n = slid.n;
  for (int m = 0; m < n; ++m) ASSERT_EQ(bits(slid.norms[m]), bits(built.norms[m])) << "norm " << m;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double expected = j > i ? built.rows[i][j] : -1.0;
      ASSERT_EQ(bits(slid.rows[i][j]), bits(expected)) << "cell " << i << "," << j;
    }
  }
  for (int i = 0; i + 1 < n; ++i) {
    ASSERT_EQ(bits(slid.row_max[i]), bits(built.row_max[i])) << "row_max " << i;
    // When no distance exceeds -1, the slide leaves an old index in row_arg, which need not match
    // a build.
    if (built.row_max[i] > -1.0) {
      ASSERT_EQ(slid.row_arg[i], built.row_arg[i]) << "row_arg " << i;
    }
  }
  EXPECT_EQ(slid.row_max[n - 1], 99.0);
  EXPECT_EQ(slid.row_arg[n - 1], 99);
}

TEST(SlidePairTable, EqualsAFullBuildAfterEveryStep) {
  std::mt19937 rng(11);
  const reference::Values kinds[] = {reference::Values::uint8, reference::Values::few_levels,
                                     reference::Values::signed_small,
                                     reference::Values::with_nan, reference::Values::constant};
  for (int mask : {1, 3, 5, 7}) {
    for (int channels : {0, 1, 3, 4}) {
      for (auto kind : kinds) {
        SCOPED_TRACE(::testing::Message() << "mask " << mask << " channels " << channels
                                          << " values " << reference::name(kind));
        const int rows = mask + 1, cols = mask + 6;
        const auto image = reference::random_image(rng, std::size_t(rows) * cols * channels, kind);
        const int half = (mask - 1) / 2;
        for (int r = half; r < rows - half; ++r) {
          // A slide only moves along columns, so each centre row starts with a fresh build. The
          // six slides after it work on the previous result, so an early error can surface in
          // later steps.
          Window slid(mask, channels);
          slid.gather(image, rows, cols, r, half);
          slid.build();
          for (int c = half + 1; c < cols - half; ++c) {
            SCOPED_TRACE(::testing::Message() << "pixel " << r << "," << c);
            slid.gather(image, rows, cols, r, c);
            slid.slide();
            Window built(mask, channels);
            built.gather(image, rows, cols, r, c);
            built.build();
            expect_same_table(slid, built);
          }
        }
      }
    }
  }
}

TEST(SlidePairTable, NewColumnRepeatingTheDroppedOne) {
  // Columns 0 and 3 hold 255, 0, 0 from the top; columns 1 and 2 are zero.
  const int rows = 3, cols = 4;
  std::vector<double> image(rows * cols, 0.0);
  image[0] = 255.0;
  image[3 * rows] = 255.0;
  Window w(3, 1);
  w.gather(image, rows, cols, 1, 1);
  w.build();
  EXPECT_EQ(w.row_arg[0], 1);
  w.gather(image, rows, cols, 1, 2);
  w.slide();
  // Keep this form: 255.0 / MAX_VECTOR_DISTANCE alone may round to different bits.
  const double far = 1.0 - (1.0 - 255.0 / MAX_VECTOR_DISTANCE);
  // Only vector 6 now holds 255. Rows 0 to 5 meet it as a new partner; row 6 finds 7 and 8 equally
  // far and takes the lower.
  for (int i = 0; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(w.row_max[i]), bits(far));
    EXPECT_EQ(w.row_arg[i], i < 6 ? 6 : 7);
  }
  EXPECT_EQ(bits(w.row_max[7]), bits(0.0));
  EXPECT_EQ(w.row_arg[7], 8);
  EXPECT_EQ(pair_direction(0, 6, 3), 0.0);
}

TEST(SlidePairTable, ConstantImageKeepsTheNextVectorAsPartner) {
  const int mask = 5, rows = 5, cols = 9;
  const std::vector<double> image(rows * cols, 3.0);
  Window w(mask, 1);
  w.gather(image, rows, cols, 2, 2);
  w.build();
  for (int c = 3; c < cols - 2; ++c) {
    w.gather(image, rows, cols, 2, c);
    w.slide();
    // Row 0 inherits row 5's partner 6 less mask 5, giving 1, and new distances of 0 do not beat
    // the 0 carried over. Rows 19 to 23 restart at -1 and take the first vector after them.
    for (int i = 0; i + 1 < w.n; ++i) {
      ASSERT_EQ(bits(w.row_max[i]), bits(0.0)) << "column " << c << " row " << i;
      ASSERT_EQ(w.row_arg[i], i + 1) << "column " << c << " row " << i;
    }
  }
}

}  // namespace
