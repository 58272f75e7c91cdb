// The scratch sizes that the documents quote, against scan_scratch_bytes:
// the generated table of docs/performance.md must be what this program
// writes, and every "X MB at mask M" (or "at masks M to N") and "about X MB
// up to mask N" of the help, the changelog, the README and the pages of docs/
// must round to the engine's figure, for 3 channels on an image wider than a
// strip, MB being 10^6 bytes.
//
//   scratch_figures_test --readme    prints the block:
//   scratch_figures_test --readme | tools/readme-block scratch-sizes docs/performance.md
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"

using namespace vecspan_engine;

namespace {

constexpr std::int32_t CHANNELS = 3;
constexpr std::int32_t WIDE = 4000;  // columns: wider than any strip
const std::int32_t TABLE_MASKS[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 21, 25, 31, 51};

double megabytes(std::int32_t mask) {
  return static_cast<double>(scan_scratch_bytes(mask + 2, WIDE, CHANNELS, mask)) / 1e6;
}

// Two significant digits, at least one: 0.021, 0.47, 4.3, 64.
std::string two_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

// The file that holds the generated table.
constexpr const char* TABLE_FILE = "docs/performance.md";

std::string readme_block() {
  std::ostringstream out;
  out << "Scratch of one call (`scan_scratch_bytes`) with " << CHANNELS
      << " channels on an image wider than a strip, in MB (10^6 bytes):\n\n| mask |";
  for (std::int32_t mask : TABLE_MASKS) out << ' ' << mask << " |";
  out << "\n|---|";
  for (std::size_t k = 0; k < std::size(TABLE_MASKS); ++k) out << "---:|";
  out << "\n| MB |";
  for (std::int32_t mask : TABLE_MASKS) out << ' ' << two_digits(megabytes(mask)) << " |";
  out << '\n';
  return out.str();
}

std::string source_file(const char* relative) {
  std::ifstream in(std::string(VECSPAN_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of a help file or a Markdown file: comment markers, backticks,
// brackets and trailing punctuation gone.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    for (std::string word; in >> word;) {
      word.erase(std::remove_if(word.begin(), word.end(),
                                [](char c) { return c == '`' || c == '(' || c == ')'; }),
                 word.end());
      while (!word.empty() && std::strchr(",;:.", word.back()) != nullptr) word.pop_back();
      if (word.empty() || word.find_first_not_of("%/") == std::string::npos) continue;
      words.push_back(word);
    }
  }
  return words;
}

bool is_number(const std::string& word) {
  return !word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
         word.find_first_not_of("0123456789.") == std::string::npos;
}

bool is_mask_word(const std::string& word) {
  return word == "mask" || word == "masks" || word == "MASK";
}

// The figure as written: "0.47" is right for 0.465 .. 0.475.
bool rounds_to(double value, const std::string& written) {
  const std::size_t point = written.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(written.size() - point - 1);
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return written == text;
}

// Checks every "X MB at [mask] M [to N]" and "[about] X MB [for MASK] up to
// [mask] N" of `file`; returns how many there were.
int check_figures(const char* file) {
  const std::vector<std::string> w = words_of(source_file(file));
  EXPECT_FALSE(w.empty()) << file << " not found";
  const auto word = [&](std::size_t k) { return k < w.size() ? w[k] : std::string(); };
  int figures = 0;
  for (std::size_t k = 0; k + 1 < w.size(); ++k) {
    if (!is_number(w[k]) || w[k + 1] != "MB") continue;
    const std::string& written = w[k];
    std::size_t at = k + 2;
    if (word(at) == "at") {
      if (is_mask_word(word(++at))) ++at;
      if (!is_number(word(at))) continue;
      ++figures;
      const std::int32_t first = std::stoi(word(at));
      const std::int32_t last = word(at + 1) == "to" && is_number(word(at + 2))
                                    ? std::stoi(word(at + 2)) : first;
      for (std::int32_t mask = first; mask <= last; mask += 2)
        EXPECT_TRUE(rounds_to(megabytes(mask), written))
            << file << ": " << written << " MB at mask " << first << (last > first ? " to " : "")
            << (last > first ? std::to_string(last) : "") << ", but mask " << mask << " takes "
            << megabytes(mask) << " MB";
      continue;
    }
    if (word(at) == "for") {
      if (is_mask_word(word(++at))) ++at;
    }
    if (word(at) != "up" || word(at + 1) != "to") continue;
    at += 2;
    if (is_mask_word(word(at))) ++at;
    if (!is_number(word(at))) continue;
    ++figures;
    double most = 0.0;
    for (std::int32_t mask = 1; mask <= std::stoi(word(at)); mask += 2)
      most = std::max(most, megabytes(mask));
    EXPECT_TRUE(rounds_to(most, written))
        << file << ": " << written << " MB up to mask " << word(at)
        << ", but the largest up to there is " << most << " MB";
  }
  return figures;
}

TEST(ScratchFigures, TheTableIsCurrent) {
  const std::string text = source_file(TABLE_FILE);
  const std::string begin = "<!-- begin scratch-sizes -->\n";
  const std::size_t from = text.find(begin);
  const std::size_t to = text.find("<!-- end scratch-sizes -->");
  ASSERT_NE(from, std::string::npos) << TABLE_FILE << " has no scratch-sizes block";
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), readme_block())
      << "regenerate it: scratch_figures_test --readme | tools/readme-block scratch-sizes "
      << TABLE_FILE;
}

TEST(ScratchFigures, TheDocumentsQuoteTheEnginesSizes) {
  // The help and the changelog quote some in prose; the README and the pages
  // of docs/ may (the table itself is read as no figure).
  for (const char* file : {"matlab/vecspan.m", "CHANGELOG.md"}) {
    SCOPED_TRACE(file);
    EXPECT_GT(check_figures(file), 0) << "no scratch figure found";
  }
  std::vector<std::string> pages = {"README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VECSPAN_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back("docs/" + entry.path().filename().string());
  }
  ASSERT_GT(pages.size(), 1U) << "no page in docs/";
  int figures = 0;
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    figures += check_figures(page.c_str());
  }
  EXPECT_GT(figures, 0) << "the pages of docs/ quote no scratch figure";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--readme") == 0) {
    std::cout << readme_block();
    return std::cout.good() ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
