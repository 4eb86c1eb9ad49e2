// Split and join beside split(1) and cat(1) on the same file, one run each.
// Prints wall times and our throughput as a ratio of theirs (goal: >= 0.9).
// Usage: bench_split_join [size in MiB, default 512] [part size in MiB, default 64]
// Files go to /dev/shm (or HZ_BENCH_DIR, or the temporary folder).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "tools/join.h"
#include "tools/split.h"

namespace fs = std::filesystem;

namespace {

using hz::bench::seconds_of;
const auto& shell = hz::bench::shell_or_exit;

void remove_parts(const fs::path& dir, const std::string& prefix) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  std::uint64_t part_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  // On a memory file system where there is one, so that disk writeback does
  // not swamp what is measured.
  fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  if (const char* dir_env = std::getenv("HZ_BENCH_DIR")) root = dir_env;
  fs::path dir = root / ("hz-bench-split-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path src = dir / "data.bin";
  {
    std::ofstream out(src, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::string q = "'" + dir.string() + "'";
  std::string part_bytes = std::to_string(part_mib << 20);
  // Warm the page cache once so that both sides read from memory.
  shell("cat " + q + "/data.bin > /dev/null");

  // Each side runs three times, alternating, after a sync so that neither pays for
  // the other's dirty pages; the faster run of each counts.
  double t_split = 1e9, t_cat = 1e9, t_ours_split = 1e9, t_ours_join = 1e9;
  for (int round = 0; round < 3; ++round) {
    shell("sync");
    t_split =
        std::min(t_split, seconds_of([&] {
                   shell("cd " + q + " && split -b " + part_bytes + " -a 3 --numeric-suffixes=1 data.bin ref.bin.");
                 }));
    shell("sync");
    t_cat = std::min(t_cat, seconds_of([&] { shell("cd " + q + " && cat ref.bin.* > ref.joined"); }));
    remove_parts(dir, "ref.");
    shell("sync");
    std::vector<std::string> parts;
    t_ours_split = std::min(t_ours_split, seconds_of([&] {
                              auto r = hz::split_file(src, part_mib << 20, hz::new_progress());
                              if (!r) std::exit(1);
                              parts = *r;
                            }));
    fs::rename(src, dir / "kept.bin");
    shell("sync");
    t_ours_join = std::min(t_ours_join, seconds_of([&] {
                             auto r = hz::join_parts(dir / "data.bin.001", hz::new_progress());
                             if (!r) std::exit(1);
                           }));
    for (const auto& p : parts) fs::remove(p);
    fs::rename(dir / "kept.bin", src);
  }

  double mb = static_cast<double>(mib);
  std::printf("file %llu MiB, parts of %llu MiB\n", static_cast<unsigned long long>(mib),
              static_cast<unsigned long long>(part_mib));
  std::printf("split  split(1) %.3f s   ours %.3f s   throughput ratio %.2f (%.0f vs %.0f MiB/s)\n", t_split,
              t_ours_split, t_split / t_ours_split, mb / t_ours_split, mb / t_split);
  std::printf("join   cat      %.3f s   ours %.3f s   throughput ratio %.2f (%.0f vs %.0f MiB/s)\n", t_cat, t_ours_join,
              t_cat / t_ours_join, mb / t_ours_join, mb / t_cat);
  fs::remove_all(dir);
  return 0;
}
