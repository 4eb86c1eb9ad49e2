// Helpers shared by the ZIP benchmarks: a scratch folder, timing, running
// the peer tools.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace hz::bench {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "hz-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Best of `runs` wall-clock times of f, in seconds.
inline double best_of(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

inline bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

inline std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Prints our time and each peer's as a ratio (peer / ours: above 1 means we
// are faster).
inline void report(const char* what, double ours, const std::vector<std::pair<std::string, double>>& peers) {
  std::printf("%-34s ours %8.3f s", what, ours);
  for (auto& [name, t] : peers) std::printf("  %s %8.3f s (x%.2f)", name.c_str(), t, t / ours);
  std::printf("\n");
}

}  // namespace hz::bench
