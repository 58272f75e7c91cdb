// Experiment: the engine against the baseline engine (bench/baseline) on whole
// photos and tie-heavy, many-channel and out-of-range images at s 0 and -1,
// bit for bit. Built by hand beside build/native:
//   g++ -std=c++17 -O2 -ffp-contract=off -Iengine -Ibench -Ibench/baseline -DVECSPAN_BASELINE_NAMESPACED \
//     bench/bound_compare.cpp build/native/engine/libvecspan_engine.a \
//     build/native/bench/baseline/libvecspan_baseline_engine.a build/native/bench/libvecspan_bench_images.a
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "engine.h"
#include "baseline_engine.h"
#include "bench_images.h"
int main() {
  BenchImage coffee, chelsea; std::string e;
  load_u8_fixture("bench/coffee.u8", coffee, e); load_u8_fixture("bench/chelsea.u8", chelsea, e);
  std::vector<std::pair<std::string, BenchImage>> ims = {{"coffee", coffee}, {"chelsea", chelsea},
    {"random3", random_image(200, 300, 3, 7)}, {"random2", random_image(150, 170, 2, 8)},
    {"random5 levels4", random_image(120, 130, 5, 9, 4)}, {"random3 levels2", random_image(120, 130, 3, 10, 2)}};
  // out-of-range values: scaled and signed
  BenchImage wild = random_image(90, 100, 4, 11);
  for (size_t k = 0; k < wild.values.size(); ++k) wild.values[k] = (wild.values[k] - 128) * (k % 7 == 0 ? 1e3 : 1.0);
  ims.push_back({"wild4", wild});
  int bad = 0, runs = 0;
  for (auto& [name, im] : ims)
    for (int mask : {3, 5, 7, 9, 11, 15})
      for (int s : {0, -1}) {
        size_t px = size_t(im.rows) * im.cols;
        std::vector<double> m1(px), d1(px), m2(px), d2(px);
        vecspan_engine::scan_image(im.values.data(), im.rows, im.cols, im.channels, mask, s, true, m1.data(), d1.data());
        baseline_engine::scan_image(im.values.data(), im.rows, im.cols, im.channels, mask, s, true, m2.data(), d2.data());
        ++runs;
        if (std::memcmp(m1.data(), m2.data(), px * 8) || std::memcmp(d1.data(), d2.data(), px * 8)) {
          ++bad; std::printf("DIFFERS %s mask %d s %d\n", name.c_str(), mask, s);
        }
      }
  std::printf("%d runs, %d differ\n", runs, bad);
  return bad != 0;
}
