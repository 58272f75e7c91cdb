// mexa64_photo_test CASES MODULE...: loads each MEX module through our
// stand-in host, as MATLAB loads a .mexa64, and runs it on the image of
// CASES (written by write_photo_cases.m from the Octave build's results):
// every magnitude and direction must be the same, bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module_loader.h"
#include "stand_in_host.h"

namespace {

extern "C" {
// C linkage is part of the type because the pointer found under the name mexFunction is cast to it
// and called directly.
typedef void (*mex_function_type)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

// One parameter pair with the planes expected for it; main sizes both vectors to rows * cols
// before reading into them.
struct photo_case {
  double mask;
  double s;
  std::vector<double> magnitude;
  std::vector<double> direction;
};

// Copies raw bytes, so the file must hold values in this machine's own representation. A short
// read returns false and leaves the stream failed, so later reads fail too.
template <class T>
bool read(std::ifstream& in, T* data, std::size_t count) {
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
  return static_cast<bool>(in);
}

// The caller owns the array; main destroys both scalars after each call.
mxArray* scalar(double value) {
  const std::uint64_t dims[2] = {1, 1};
  mxArray* array = host_create_array(array_class::double_class, false, 2, dims);
  host_real(array)[0] = value;
  return array;
}

// The first index where the two differ bit for bit, or -1.
long first_difference(const double* got, const std::vector<double>& want) {
  // The length comes from want, so got must hold at least as many values. Comparing bytes rather
  // than values lets a NaN match a NaN with the same bits, while +0 and -0 count as different.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) return static_cast<long>(i);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mexa64_photo_test CASES MODULE...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // Rows, columns, channels and the number of cases, in that order; a value below 1 is rejected
  // before it sizes anything.
  std::int32_t header[4];
  if (!in || !read(in, header, 4) || header[0] < 1 || header[1] < 1 || header[2] < 1 ||
      header[3] < 1) {
    std::fprintf(stderr, "%s: no cases\n", argv[1]);
    return 1;
  }
  const std::uint64_t dims[3] = {static_cast<std::uint64_t>(header[0]),
                                 static_cast<std::uint64_t>(header[1]),
                                 static_cast<std::uint64_t>(header[2])};
  const std::size_t plane = static_cast<std::size_t>(dims[0] * dims[1]);
  mxArray* image = host_create_array(array_class::double_class, false, 3, dims);
  std::vector<photo_case> cases(static_cast<std::size_t>(header[3]));
  // The image is stored once, ahead of the cases, and serves them all: a 4 x 5 x 3 image takes 60
  // doubles, and each expected plane 20.
  bool complete = read(in, host_real(image), plane * dims[2]);
  for (photo_case& c : cases) {
    c.magnitude.resize(plane);
    c.direction.resize(plane);
    // The order of the operands is the order in the file. After the first failed read the && skips
    // all further ones.
    complete = complete && read(in, &c.mask, 1) && read(in, &c.s, 1) &&
               read(in, c.magnitude.data(), plane) && read(in, c.direction.data(), plane);
  }
  if (!complete) {
    std::fprintf(stderr, "%s: truncated\n", argv[1]);
    return 1;
  }

  int failures = 0;
  for (int m = 2; m < argc; ++m) {
    const module_handle module = open_module(argv[m]);
    const auto mex_function = module == nullptr ? nullptr
        : reinterpret_cast<mex_function_type>(find_export(module, "mexFunction"));
    // A module that cannot be used counts as one failure, whatever the number of cases, and the
    // remaining modules still run.
    if (mex_function == nullptr) {
      std::fprintf(stderr, "FAIL: %s: cannot load it or find mexFunction: %s\n", argv[m],
                   loader_error().c_str());
      ++failures;
      continue;
    }
    for (const photo_case& c : cases) {
      mxArray* mask = scalar(c.mask);
      mxArray* s = scalar(c.s);
      const mxArray* prhs[3] = {image, mask, s};
      mxArray* plhs[2] = {nullptr, nullptr};
      std::string problem;
      try {
        mex_function(2, plhs, 3, prhs);
        // The size is checked before first_difference indexes the magnitude. The chain stops at
        // the first problem, so direction is compared only once magnitude matches.
        if (plhs[0] == nullptr || plhs[1] == nullptr ||
            host_dimensions(plhs[0])[0] != dims[0] || host_dimensions(plhs[0])[1] != dims[1]) {
          problem = "outputs missing or of the wrong size";
        } else if (long at = first_difference(host_real(plhs[0]), c.magnitude); at >= 0) {
          problem = "magnitude differs at index " + std::to_string(at);
        } else if (long at_d = first_difference(host_real(plhs[1]), c.direction); at_d >= 0) {
          problem = "direction differs at index " + std::to_string(at_d);
        }
      } catch (const host_error& error) {
        // A host_error fails this case only; the cleanup below still runs and the next case
        // follows.
        problem = std::string("refused: ") + error.what();
      }
      // Must come after the comparisons, which read the output arrays through plhs.
      host_release_outputs();
      host_destroy(mask);
      host_destroy(s);
      if (!problem.empty()) ++failures;
      std::printf("%s %s: mask %g, s %g: %s\n", problem.empty() ? "ok  " : "FAIL", argv[m],
                  c.mask, c.s, problem.empty() ? "identical to the Octave build" : problem.c_str());
    }
  }
  host_destroy(image);
  return failures == 0 ? 0 : 1;
}
