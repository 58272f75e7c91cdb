// The engine's time against the baseline engine's (bench/baseline), side by
// side: for each case the two scans alternate, each first in every other
// round, each timed in thread CPU time,
// and the ratio is that of their medians over the repetitions. Prints one
// line per case: image, channels, mask, s, the two medians in ms and the
// ratio. The machine may be shared: alternating calls meet the same load.
//
//   ratio_sweep [--masks=3,5,7] [--passes=0,1,2] [--images=random3,random1,coffee,chelsea]
//               [--size=256] [--reps=5]
//
// s "huge" is 2147483647. Images: random3 and random1 are uniform integers 0 ..
// 255 (size x size, 3 and 1 channels), signed1 random1 less 128 (-128 .. 127),
// negP random1 with P per mille of its pixels x made -1 - x, coffee and
// chelsea the photo fixtures, chelsea1 and coffee1 their first channels.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "baseline_engine.h"
#include "bench_images.h"
#include "engine.h"

namespace {

using Scan = void (*)(const double*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, bool, double*, double*);

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

BenchImage first_channel(const BenchImage& image) {
  BenchImage one = image;
  one.channels = 1;
  one.values.resize(static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols));
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  std::string masks = "3,5,7,9,11,13,15", passes = "0,1,2,3,4,5,6",
              images = "random3,random1,coffee,chelsea";
  int size = 256, reps = 5;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string("--") + name + "=";
      return arg.rfind(prefix, 0) == 0 ? argv[a] + prefix.size() : nullptr;
    };
    const char* masks_v = value("masks");
    const char* passes_v = value("passes");
    const char* images_v = value("images");
    const char* size_v = value("size");
    const char* reps_v = value("reps");
    if (masks_v != nullptr) masks = masks_v;
    else if (passes_v != nullptr) passes = passes_v;
    else if (images_v != nullptr) images = images_v;
    else if (size_v != nullptr) size = std::atoi(size_v);
    else if (reps_v != nullptr) reps = std::atoi(reps_v);
    else {
      std::fprintf(stderr, "ratio_sweep: unknown argument %s\n", argv[a]);
      return 2;
    }
  }
  reps = std::max(reps, 1);
  BenchImage coffee, chelsea;
  std::string error;
  if (!load_u8_fixture(VECSPAN_COFFEE_FIXTURE, coffee, error) ||
      !load_u8_fixture(VECSPAN_CHELSEA_FIXTURE, chelsea, error)) {
    std::fprintf(stderr, "ratio_sweep: %s\n", error.c_str());
    return 1;
  }
  const Scan scans[2] = {vecspan_engine::scan_image, baseline_engine::scan_image};
  std::printf("%-9s %2s %4s %10s %10s %10s %6s\n", "image", "ch", "mask", "s", "new_ms",
              "base_ms", "ratio");
  for (const std::string& name : split(images)) {
    BenchImage image;
    if (name == "random3") image = random_image(size, size, 3, 5489);
    else if (name == "random1") image = random_image(size, size, 1, 5489);
    else if (name.rfind("neg", 0) == 0) {
      // Scattered negative pixels among random1's: the windows that hold one
      // are those one channel's extremes cannot take.
      image = random_image(size, size, 1, 5489);
      const BenchImage coin = random_image(size, size, 1, 2027, 1000);
      const double permille = std::atof(name.c_str() + 3);
      for (std::size_t k = 0; k < image.values.size(); ++k)
        if (coin.values[k] < permille) image.values[k] = -1.0 - image.values[k];
    }
    else if (name == "signed1") {
      image = random_image(size, size, 1, 5489);
      for (double& x : image.values) x -= 128.0;
    }
    else if (name == "coffee") image = coffee;
    else if (name == "chelsea") image = chelsea;
    else if (name == "chelsea1") image = first_channel(chelsea);
    else if (name == "coffee1") image = first_channel(coffee);
    else {
      std::fprintf(stderr, "ratio_sweep: unknown image %s\n", name.c_str());
      return 2;
    }
    const std::size_t plane = static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
    std::vector<double> magnitude(plane), direction(plane), magnitude2(plane), direction2(plane);
    for (const std::string& mask_text : split(masks)) {
      const int mask = std::atoi(mask_text.c_str());
      for (const std::string& s_text : split(passes)) {
        const int s = s_text == "huge" ? 2147483647 : std::atoi(s_text.c_str());
        std::vector<double> times[2];
        for (int rep = -1; rep < reps; ++rep) {
          // Each engine first in every other round.
          for (int turn = 0; turn < 2; ++turn) {
            const int e = (turn + rep + 2) % 2;
            const double start = thread_seconds();
            scans[e](image.values.data(), image.rows, image.cols, image.channels, mask, s, true,
                     e == 0 ? magnitude.data() : magnitude2.data(),
                     e == 0 ? direction.data() : direction2.data());
            if (rep >= 0) times[e].push_back(thread_seconds() - start);
          }
        }
        if (std::memcmp(magnitude.data(), magnitude2.data(), plane * sizeof(double)) != 0 ||
            std::memcmp(direction.data(), direction2.data(), plane * sizeof(double)) != 0) {
          std::printf("difference: %s mask %d s %d\n", name.c_str(), mask, s);
          return 1;
        }
        const double t0 = median(times[0]), t1 = median(times[1]);
        std::printf("%-9s %2d %4d %10d %10.2f %10.2f %6.3f\n", name.c_str(), image.channels, mask, s,
                    1e3 * t0, 1e3 * t1, t0 / t1);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
