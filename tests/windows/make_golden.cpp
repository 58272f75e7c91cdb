// Writes the native engine's outputs for the images of golden_cases.h, which
// the Windows lane compares with what the .mexw64 files compute under wine.
//
//   make_golden > tests/windows/golden_outputs.txt    regenerate the file
//   make_golden --check tests/windows/golden_outputs.txt
//
// --check fails when the committed file no longer matches this engine, so the
// Windows lane never compares against stale outputs.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "golden_cases.h"

using namespace vecspan_engine;

namespace {

std::uint64_t bits(double value) {
  std::uint64_t u;
  std::memcpy(&u, &value, sizeof u);
  return u;
}

void write_output(std::ostream& out, const char* label, const std::vector<double>& values,
                  std::int32_t rows) {
  out << label << '\n';
  char hex[17];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%016" PRIx64, bits(values[i]));
    // One line per image column.
    out << hex << ((i + 1) % static_cast<std::size_t>(rows) == 0 ? '\n' : ' ');
  }
}

std::string golden_text() {
  std::ostringstream out;
  out << "# Native (glibc) outputs for the images of golden_cases.h, as the bits of\n"
         "# each double, one line per image column. Written by make_golden (see there);\n"
         "# the native lane checks that it is current.\n";
  for (const golden::golden_case& c : golden::cases()) {
    const std::vector<double> image = golden::make_image(c);
    const std::size_t pixels = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
    std::vector<double> magnitude(pixels, 0.0), direction(pixels, 0.0);
    scan_image(image.data(), c.rows, c.cols, c.channels, c.mask, c.s, true, magnitude.data(),
               direction.data());
    out << "case " << c.name << ' ' << c.rows << ' ' << c.cols << ' ' << c.channels << ' '
        << c.mask << ' ' << c.s << '\n';
    write_output(out, "magnitude", magnitude, c.rows);
    write_output(out, "direction", direction, c.rows);
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = golden_text();
  if (argc == 1) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
    std::cerr << "usage: make_golden [--check FILE]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "make_golden: cannot read " << argv[2] << '\n';
    return 1;
  }
  const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (committed == text) {
    std::cout << argv[2] << " matches the native engine (" << golden::cases().size()
              << " cases)\n";
    return 0;
  }
  std::cerr << argv[2] << " does not match the native engine: regenerate it with\n"
            << "  make_golden > " << argv[2] << '\n';
  // Name the first line that differs, and which case it belongs to.
  std::istringstream want(text), have(committed);
  std::string want_line, have_line, current_case = "(header)";
  for (int line = 1;; ++line) {
    const bool more_want = static_cast<bool>(std::getline(want, want_line));
    const bool more_have = static_cast<bool>(std::getline(have, have_line));
    if (more_want && want_line.rfind("case ", 0) == 0) current_case = want_line;
    if (!more_want && !more_have) break;
    if (!more_want || !more_have || want_line != have_line) {
      std::cerr << "first difference at line " << line << " (" << current_case << ")\n";
      break;
    }
  }
  return 1;
}
