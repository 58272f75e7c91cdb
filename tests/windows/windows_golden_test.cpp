// The Windows build against the native one: the outputs for the images of
// golden_cases.h, compared with golden_outputs.txt (written by make_golden on
// Linux). Exact cases must agree bit for bit; in the others acos (and atan)
// of two C libraries may round apart, by one unit in the last place.
//
//   windows_golden_test GOLDEN_FILE
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "golden_cases.h"

namespace {

std::string golden_path;

struct golden_entry {
  std::int32_t rows = 0, cols = 0, channels = 0, mask = 0, s = 0;
  std::vector<std::uint64_t> magnitude, direction;
};

std::uint64_t bits(double value) {
  std::uint64_t u;
  std::memcpy(&u, &value, sizeof u);
  return u;
}

// Distance in units in the last place between two doubles given by their
// bits: the count of doubles between them, across zero too. Two NaNs count as
// equal (a window without a pair has direction NaN on both sides).
std::uint64_t ulp_distance(std::uint64_t a, std::uint64_t b) {
  const auto is_nan = [](std::uint64_t u) {
    return (u & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL && (u & 0x000FFFFFFFFFFFFFULL);
  };
  if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b) ? 0 : UINT64_MAX;
  // Map onto one increasing scale: negative values below +0, -0 onto +0.
  const auto ordered = [](std::uint64_t u) -> std::int64_t {
    const std::int64_t magnitude = static_cast<std::int64_t>(u & 0x7FFFFFFFFFFFFFFFULL);
    return (u >> 63) ? -magnitude : magnitude;
  };
  const std::int64_t x = ordered(a), y = ordered(b);
  return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

bool read_values(std::istream& in, std::size_t count, std::vector<std::uint64_t>& values) {
  values.resize(count);
  for (std::uint64_t& v : values) {
    std::string hex;
    if (!(in >> hex) || hex.size() != 16 || std::sscanf(hex.c_str(), "%" SCNx64, &v) != 1)
      return false;
  }
  return true;
}

// The golden file by case name; an empty map when it cannot be read.
std::map<std::string, golden_entry> read_golden(const std::string& path, std::string& problem) {
  std::map<std::string, golden_entry> entries;
  std::ifstream file(path);
  if (!file) {
    problem = "cannot open " + path;
    return {};
  }
  std::stringstream body;
  for (std::string line; std::getline(file, line);)
    if (line.empty() || line[0] != '#') body << line << '\n';
  for (std::string word; body >> word;) {
    std::string name, label;
    golden_entry e;
    if (word != "case" || !(body >> name >> e.rows >> e.cols >> e.channels >> e.mask >> e.s)) {
      problem = "malformed case header near '" + word + "'";
      return {};
    }
    const std::size_t pixels = static_cast<std::size_t>(e.rows) * static_cast<std::size_t>(e.cols);
    if (!(body >> label) || label != "magnitude" || !read_values(body, pixels, e.magnitude) ||
        !(body >> label) || label != "direction" || !read_values(body, pixels, e.direction)) {
      problem = "malformed outputs of case " + name;
      return {};
    }
    entries[name] = e;
  }
  return entries;
}

struct outputs {
  std::vector<double> magnitude, direction;
};

outputs run_engine(const golden::golden_case& c, const std::vector<double>& image) {
  const std::size_t pixels = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
  outputs out{std::vector<double>(pixels, 0.0), std::vector<double>(pixels, 0.0)};
  scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, c.s, true, out.magnitude.data(),
             out.direction.data());
  return out;
}

// Compares one output with its golden bits; returns how many values differ
// (all of them by at most `tolerance` ulps, else the test fails).
int compare(const char* what, const std::vector<double>& have,
            const std::vector<std::uint64_t>& want, std::uint64_t tolerance, std::int32_t rows) {
  int differing = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::uint64_t distance = ulp_distance(bits(have[i]), want[i]);
    if (distance == 0) continue;
    ++differing;
    if (distance > tolerance) {
      double expected;
      std::memcpy(&expected, &want[i], sizeof expected);
      ADD_FAILURE() << what << " at row " << i % static_cast<std::size_t>(rows) << ", column "
                    << i / static_cast<std::size_t>(rows) << ": Windows " << have[i] << " (0x"
                    << std::hex << bits(have[i]) << "), native " << expected << " (0x"
                    << want[i] << std::dec << "), " << distance << " ulps apart";
      return differing;  // one report per output is enough
    }
  }
  return differing;
}

TEST(WindowsAgainstNative, OutputsEqualTheNativeEngine) {
  std::string problem;
  const auto golden = read_golden(golden_path, problem);
  ASSERT_TRUE(problem.empty()) << golden_path << ": " << problem;
  ASSERT_EQ(golden.size(), golden::cases().size())
      << golden_path << " does not hold one entry per case of golden_cases.h";

  int ulp_differences = 0, values = 0;
  for (const golden::golden_case& c : golden::cases()) {
    SCOPED_TRACE(::testing::Message() << "case " << c.name << " (" << c.rows << "x" << c.cols
                                      << "x" << c.channels << ", mask " << c.mask << ", s "
                                      << c.s << (c.exact ? ", exact" : ", within 1 ulp") << ")");
    const auto found = golden.find(c.name);
    ASSERT_NE(found, golden.end()) << "missing from " << golden_path;
    const golden_entry& want = found->second;
    ASSERT_TRUE(want.rows == c.rows && want.cols == c.cols && want.channels == c.channels &&
                want.mask == c.mask && want.s == c.s)
        << "golden file written for other arguments: regenerate it with make_golden";

    const outputs have = run_engine(c, golden::make_image(c));
    const std::uint64_t tolerance = c.exact ? 0 : 1;
    const int differing = compare("magnitude", have.magnitude, want.magnitude, tolerance, c.rows) +
                          compare("direction", have.direction, want.direction, tolerance, c.rows);
    ulp_differences += differing;
    values += static_cast<int>(want.magnitude.size() + want.direction.size());
    if (differing > 0)
      std::printf("%-26s %4d of %5zu values one ulp apart from glibc's\n", c.name, differing,
                  want.magnitude.size() + want.direction.size());
  }
  std::printf("%d of %d values one ulp apart, none further\n", ulp_differences, values);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_golden_test GOLDEN_FILE\n");
    return 2;
  }
  golden_path = argv[1];
  return RUN_ALL_TESTS();
}
