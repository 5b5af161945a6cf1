// Stores a camera photo the way the blog stores an upload (util::photo::Store: decode, turn
// upright, cap, variants, WebP versions) and reports the time and the process's peak memory.
//   photo_bench make <file.jpg> [width height]   writes the photo (grain, EXIF with GPS, Orientation 6, XMP)
//   photo_bench store <file.jpg> <dir> [runs]     stores it `runs` times into <dir>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "tests/support/photo_fixtures.h"
#include "util/photo.h"

namespace {

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Make(const std::string& path, int w, int h) {
  std::string jpeg = tavro::testing::photos::CameraJpeg(w, h, 6, 92, true);
  std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  std::printf("wrote %s: %d x %d with grain, %zu bytes, EXIF with GPS and Orientation 6, XMP\n", path.c_str(), w, h, jpeg.size());
  return 0;
}

int Store(const std::string& path, const std::string& dir, int runs) {
  util::photo::Init();
  // Read from disk as a spilled upload is.
  auto open = [&]() -> std::unique_ptr<std::istream> { return std::make_unique<std::ifstream>(path, std::ios::binary); };
  std::printf("before: peak RSS %ld KiB (libvips started)\n", PeakKiB());
  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    util::photo::Outcome out = util::photo::Store(open, dir + "/photo" + std::to_string(i) + ".jpg", {});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out.ok()) {
      std::fprintf(stderr, "store failed: %s%s\n", out.refused.c_str(), out.failure.message().c_str());
      return 1;
    }
    wall.push_back(s);
    std::printf("run %d: %.3f s wall, %.3f s CPU, stored %d x %d with %zu variants, peak RSS %ld KiB, libvips "
                "pixel buffers at most %zu KiB\n",
                i + 1, s, CpuSeconds() - cpu0, out.size.width, out.size.height, out.size.widths.size(), PeakKiB(),
                vips_tracked_get_mem_highwater() / 1024);
  }
  std::sort(wall.begin(), wall.end());
  std::printf("median %.3f s over %d runs; peak RSS %ld KiB\n", wall[wall.size() / 2], runs, PeakKiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc >= 3)
    return Make(argv[2], argc > 4 ? std::atoi(argv[3]) : 6000, argc > 4 ? std::atoi(argv[4]) : 4000);
  if (cmd == "store" && argc >= 4) return Store(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
  std::fprintf(stderr, "usage: photo_bench make <file.jpg> [width height] | store <file.jpg> <dir> [runs]\n");
  return 2;
}
