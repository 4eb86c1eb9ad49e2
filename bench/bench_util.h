// Helpers shared by the benchmarks: timing, running the peer tools, and a
// corpus of mixed files.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace hz::bench {

// Wall-clock seconds that fn takes.
template <class F>
double seconds_of(F&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a shell command line; says so on standard error when it fails.
inline bool shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

// As shell(), but a failure ends the benchmark.
inline void shell_or_exit(const std::string& cmd) {
  if (!shell(cmd)) std::exit(1);
}

// Text-like files (most) and incompressible ones, 256 KiB to 4 MiB each, in
// five folders, until `total` bytes are written.
inline void make_mixed_corpus(const std::filesystem::path& dir, std::uint64_t total) {
  static const char* words[] = {"archive ", "entry ",  "folder ", "stream ", "block ",  "the ",  "of ",
                                "data\n",   "header ", "coder ",  "solid ",  "packed ", "size ", "name "};
  std::mt19937_64 rng(7);
  std::uint64_t written = 0;
  for (int i = 0; written < total; ++i) {
    auto p = dir / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".dat");
    std::filesystem::create_directories(p.parent_path());
    std::size_t len = (256u << 10) + rng() % (4u << 20);
    std::string data;
    data.reserve(len);
    bool text = rng() % 5 != 0;
    while (data.size() < len) {
      if (text) {
        data += words[rng() % 14];
        if (rng() % 9 == 0) data += std::to_string(rng() % 100000);
      } else {
        data.push_back(static_cast<char>(rng()));
      }
    }
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    written += data.size();
  }
}

}  // namespace hz::bench
