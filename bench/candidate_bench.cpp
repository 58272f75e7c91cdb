// Candidate passes (engine/candidate_passes.h) against the plan scan_image
// follows, side by side in one process: for each case the two scans run in
// turn, `repetitions` times, each timed in thread CPU time; the outputs must
// be the same bits (exit status 1 otherwise). Prints per case the ratio
// candidates / current of every repetition and their median.
//
//   candidate_bench [repetitions] [ranks] [filter] [current|candidates]
//
// ranks: the kept ranks of the candidate plan (1 or 2); filter: a substring
// of the case names; a last argument runs that variant alone (for perf).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_images.h"
#include "image_scan.h"
#include "scan_plan.h"

using namespace vecspan_engine;

namespace {

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Outputs {
  std::vector<double> magnitude, direction;
};

double run(const BenchImage& image, const ScanPlan& plan, Outputs& out) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  out.magnitude.assign(plane, 0.0);
  out.direction.assign(plane, 0.0);
  const double start = thread_seconds();
  scan_with_plan(image.values.data(), image.rows, image.cols, image.channels, plan, true,
                 out.magnitude.data(), out.direction.data());
  return thread_seconds() - start;
}

BenchImage first_channel(const BenchImage& image) {
  BenchImage one = image;
  one.channels = 1;
  one.values.resize(static_cast<std::size_t>(image.rows) * image.cols);
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  const int ranks = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string filter = argc > 3 ? argv[3] : "";
  const char* only = argc > 4 ? argv[4] : nullptr;
  struct Named {
    std::string name;
    BenchImage image;
  };
  std::vector<Named> images;
  images.push_back({"random3", random_image(512, 512, 3, 1)});
  images.push_back({"random1", random_image(512, 512, 1, 1)});
  images.push_back({"random2", random_image(512, 512, 2, 1)});
  for (const char* photo : {"chelsea", "coffee"}) {
    BenchImage image;
    std::string error;
    if (!load_u8_fixture(std::string(VECSPAN_FIXTURE_DIR "/") + photo + ".u8", image, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    images.push_back({photo, image});
    images.push_back({std::string(photo) + "1", first_channel(image)});
  }
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("load average at start: %.2f %.2f %.2f; repetitions %d; candidate ranks %d\n",
              load[0], load[1], load[2], repetitions, ranks);
  bool identical = true;
  for (const Named& named : images)
    for (std::int32_t mask : {5, 7, 9, 15})
      for (std::int32_t s = 1; s <= 8; ++s) {
        char name[96];
        std::snprintf(name, sizeof name, "%s/mask:%d/s:%d", named.name.c_str(), mask, s);
        if (std::strstr(name, filter.c_str()) == nullptr) continue;
        // The passes over the kept ranks alone, against candidates with
        // `ranks` kept ranks (those of plan_scan where it takes them).
        const ScanPlan current = plan_over_kept_ranks(mask, named.image.channels, s);
        const ScanPlan candidates = candidate_plan(current, ranks);
        if (!candidates.candidates) continue;
        std::vector<double> ratios;
        double total_current = 0, total_candidates = 0;
        for (int rep = 0; rep < repetitions; ++rep) {
          Outputs a, b;
          // Alternate which runs first, so that neither always meets a warm cache.
          double ta, tb;
          if (only != nullptr) {
            // One variant alone (for a profiler): "current" or "candidates".
            const bool mine = std::strcmp(only, "candidates") == 0;
            ta = tb = run(named.image, mine ? candidates : current, a);
            b = a;
          } else if (rep % 2 == 0) {
            ta = run(named.image, current, a);
            tb = run(named.image, candidates, b);
          } else {
            tb = run(named.image, candidates, b);
            ta = run(named.image, current, a);
          }
          if (std::memcmp(a.magnitude.data(), b.magnitude.data(), a.magnitude.size() * 8) != 0 ||
              std::memcmp(a.direction.data(), b.direction.data(), a.direction.size() * 8) != 0) {
            std::printf("%s: OUTPUTS DIFFER\n", name);
            identical = false;
          }
          ratios.push_back(tb / ta);
          total_current += ta;
          total_candidates += tb;
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-24s current %7.1f ms  candidates %7.1f ms  median %.3f  [", name,
                    1e3 * total_current / repetitions, 1e3 * total_candidates / repetitions,
                    sorted[sorted.size() / 2]);
        for (double r : ratios) std::printf(" %.3f", r);
        std::printf(" ]  flags b%d br%d e%d c%d r%d/%d\n", current.bounds, current.bounds_by_row,
                    current.extremes, current.copied_rows, current.ranks, current.deep_ranks);
        std::fflush(stdout);
      }
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return identical ? 0 : 1;
}
