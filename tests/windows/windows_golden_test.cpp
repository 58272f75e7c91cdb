// A cross build's modules against the native x86-64 build: vecspan32 and
// vecspan, loaded with LoadLibrary or dlopen and called through our stand-in
// libmx/libmex on the images of golden_cases.h, compared with
// golden_outputs.txt (the native engine's outputs, written by make_golden on
// Linux). Exact cases must agree bit for bit; in the others acos (and atan)
// of two C libraries may round apart, by one unit in the last place. With
// --exact (the ARM64 build, whose C library is glibc too) every case must
// agree bit for bit. The two files must agree with each other bit for bit
// everywhere.
//
//   windows_golden_test GOLDEN_FILE VECSPAN32_MODULE VECSPAN_MODULE [--exact]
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

#include "golden_cases.h"
#include "module_loader.h"
#include "stand_in_host.h"

namespace {

std::string golden_path;
bool all_exact = false;
std::string module_paths[2];
const char* const module_names[2] = {"vecspan32", "vecspan"};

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

typedef void (*mex_function)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

mxArray* double_array(std::size_t count, const std::uint64_t* dims, const double* values) {
  mxArray* array = host_create_array(array_class::double_class, false, count, dims);
  std::size_t elements = 1;
  for (std::size_t i = 0; i < count; ++i) elements *= static_cast<std::size_t>(dims[i]);
  std::memcpy(host_real(array), values, elements * sizeof(double));
  return array;
}

// [magnitude, direction] = module(image, mask, s), as MATLAB would call it.
outputs run_module(mex_function entry, const golden::golden_case& c,
                   const std::vector<double>& image) {
  const std::uint64_t image_dims[3] = {static_cast<std::uint64_t>(c.rows),
                                       static_cast<std::uint64_t>(c.cols),
                                       static_cast<std::uint64_t>(c.channels)};
  const std::uint64_t scalar_dims[2] = {1, 1};
  const double mask = c.mask, s = c.s;
  mxArray* inputs[3] = {double_array(3, image_dims, image.data()),
                        double_array(2, scalar_dims, &mask), double_array(2, scalar_dims, &s)};
  const mxArray* prhs[3] = {inputs[0], inputs[1], inputs[2]};
  mxArray* plhs[2] = {nullptr, nullptr};
  outputs out;
  try {
    entry(2, plhs, 3, prhs);
    const std::size_t pixels = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
    for (mxArray* output : plhs) {
      EXPECT_NE(output, nullptr);
      if (output == nullptr) continue;
      EXPECT_EQ(host_dimension_count(output), 2u);
      EXPECT_EQ(host_dimensions(output)[0], image_dims[0]);
      EXPECT_EQ(host_dimensions(output)[1], image_dims[1]);
    }
    if (plhs[0] != nullptr && plhs[1] != nullptr) {
      out.magnitude.assign(host_real(plhs[0]), host_real(plhs[0]) + pixels);
      out.direction.assign(host_real(plhs[1]), host_real(plhs[1]) + pixels);
    }
  } catch (const host_error& error) {
    ADD_FAILURE() << "refused: " << error.what();
  }
  host_release_outputs();
  for (mxArray* input : inputs) host_destroy(input);
  return out;
}

// Compares one output with its golden bits; returns how many values differ
// (all of them by at most `tolerance` ulps, else the test fails).
int compare(const char* what, const std::vector<double>& have,
            const std::vector<std::uint64_t>& want, std::uint64_t tolerance, std::int32_t rows) {
  int differing = 0;
  if (have.size() != want.size()) {
    ADD_FAILURE() << what << ": " << have.size() << " values, expected " << want.size();
    return 0;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::uint64_t distance = ulp_distance(bits(have[i]), want[i]);
    if (distance == 0) continue;
    ++differing;
    if (distance > tolerance) {
      double expected;
      std::memcpy(&expected, &want[i], sizeof expected);
      ADD_FAILURE() << what << " at row " << i % static_cast<std::size_t>(rows) << ", column "
                    << i / static_cast<std::size_t>(rows) << ": here " << have[i] << " (0x"
                    << std::hex << bits(have[i]) << "), native " << expected << " (0x"
                    << want[i] << std::dec << "), " << distance << " ulps apart";
      return differing;  // one report per output is enough
    }
  }
  return differing;
}

TEST(CrossBuildAgainstNative, BothFilesEqualTheNativeEngine) {
  std::string problem;
  const auto golden = read_golden(golden_path, problem);
  ASSERT_TRUE(problem.empty()) << golden_path << ": " << problem;
  ASSERT_EQ(golden.size(), golden::cases().size())
      << golden_path << " does not hold one entry per case of golden_cases.h";

  mex_function entries[2] = {nullptr, nullptr};
  for (int m = 0; m < 2; ++m) {
    const module_handle module = open_module(module_paths[m]);
    ASSERT_TRUE(module) << "LoadLibrary " << module_paths[m] << ": " << loader_error();
    entries[m] = reinterpret_cast<mex_function>(find_export(module, "mexFunction"));
    ASSERT_NE(entries[m], nullptr) << module_paths[m] << " exports no mexFunction";
  }

  int ulp_differences = 0, values = 0;
  for (const golden::golden_case& c : golden::cases()) {
    const bool exact = c.exact || all_exact;
    SCOPED_TRACE(::testing::Message() << "case " << c.name << " (" << c.rows << "x" << c.cols
                                      << "x" << c.channels << ", mask " << c.mask << ", s "
                                      << c.s << (exact ? ", exact" : ", within 1 ulp") << ")");
    const auto found = golden.find(c.name);
    ASSERT_NE(found, golden.end()) << "missing from " << golden_path;
    const golden_entry& want = found->second;
    ASSERT_TRUE(want.rows == c.rows && want.cols == c.cols && want.channels == c.channels &&
                want.mask == c.mask && want.s == c.s)
        << "golden file written for other arguments: regenerate it with make_golden";

    const std::vector<double> image = golden::make_image(c);
    outputs have[2];
    for (int m = 0; m < 2; ++m) {
      SCOPED_TRACE(module_names[m]);
      have[m] = run_module(entries[m], c, image);
      const std::uint64_t tolerance = exact ? 0 : 1;
      const int differing =
          compare("magnitude", have[m].magnitude, want.magnitude, tolerance, c.rows) +
          compare("direction", have[m].direction, want.direction, tolerance, c.rows);
      if (m == 1) {
        ulp_differences += differing;
        values += static_cast<int>(want.magnitude.size() + want.direction.size());
        if (differing > 0)
          std::printf("%-26s %4d of %5zu values one ulp apart from glibc's\n", c.name, differing,
                      want.magnitude.size() + want.direction.size());
      }
    }
    // Same sources, same compiler, same C library: no difference at all.
    std::vector<std::uint64_t> bits32, bits64;
    for (double v : have[0].magnitude) bits32.push_back(bits(v));
    for (double v : have[0].direction) bits32.push_back(bits(v));
    for (double v : have[1].magnitude) bits64.push_back(bits(v));
    for (double v : have[1].direction) bits64.push_back(bits(v));
    EXPECT_TRUE(bits32 == bits64) << "vecspan32.mexw64 and vecspan.mexw64 differ";
  }
  std::printf("%d of %d values one ulp apart, none further\n", ulp_differences, values);
  std::printf("%zu cases, %d values of each file compared with the native outputs\n",
              golden::cases().size(), values);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  all_exact = argc == 5 && std::strcmp(argv[4], "--exact") == 0;
  if (argc != 4 && !all_exact) {
    std::fprintf(stderr,
                 "usage: windows_golden_test GOLDEN_FILE VECSPAN32_MODULE VECSPAN_MODULE [--exact]\n");
    return 2;
  }
  golden_path = argv[1];
  module_paths[0] = argv[2];
  module_paths[1] = argv[3];
  return RUN_ALL_TESTS();
}
