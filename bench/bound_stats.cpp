// Experiment: how often the windows of an s 0 scan with 2+ channels take
// their pair straight from the bounds, and how many exact distances they
// take, against the arc cosines of the eager scan (one per distance
// evaluation). The engine's source is compiled here with its counters on:
//   g++ -std=c++17 -O2 -ffp-contract=off -Iengine -Ibench \
//     -DVECSPAN_COFFEE_FIXTURE='"bench/coffee.u8"' -DVECSPAN_CHELSEA_FIXTURE='"bench/chelsea.u8"' \
//     bench/bound_stats.cpp bench/bench_images.cpp -o bound_stats
#define VECSPAN_BOUND_STATS 1
#include "../engine/image_scan.cpp"
#include "../engine/vector_distance.cpp"

#include <cstdio>
#include <string>

#include "bench_images.h"

int main() {
  BenchImage coffee, chelsea;
  std::string error;
  if (!load_u8_fixture(VECSPAN_COFFEE_FIXTURE, coffee, error) ||
      !load_u8_fixture(VECSPAN_CHELSEA_FIXTURE, chelsea, error)) {
    std::fprintf(stderr, "bound_stats: %s\n", error.c_str());
    return 1;
  }
  const BenchImage random = random_image(512, 512, 3, 20240229);
  const struct { const char* name; const BenchImage* image; } cases[] = {
      {"random 512^2 x3", &random}, {"coffee", &coffee}, {"chelsea", &chelsea}};
  std::printf("| image | mask | windows | accepted | exact per window | evaluations per window | exact / evaluations |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& c : cases)
    for (std::int32_t mask : {3, 5, 7, 9}) {
      const BenchImage& im = *c.image;
      std::vector<double> magnitude(im.values.size() / im.channels), direction(magnitude.size());
      for (auto& v : vecspan_engine::bound_stats) v = 0;
      vecspan_engine::scan_image(im.values.data(), im.rows, im.cols, im.channels, mask, 0, true,
                                 magnitude.data(), direction.data());
      const double windows = static_cast<double>(vecspan_engine::bound_stats[0]);
      const double evaluations = vecspan_engine::scan_distance_evaluations(im.rows, im.cols, mask);
      std::printf("| %s | %d | %.0f | %.4f %% | %.4f | %.2f | %.4f %% |\n", c.name, mask, windows,
                  100.0 * vecspan_engine::bound_stats[1] / windows,
                  vecspan_engine::bound_stats[2] / windows, evaluations / windows,
                  100.0 * vecspan_engine::bound_stats[2] / evaluations);
    }
  return 0;
}
