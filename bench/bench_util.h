// Helpers shared by the benchmarks: timing, a scratch folder, running the
// peer tools, printing ratios, and a corpus of mixed files.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hz::bench {

// Wall-clock seconds that fn takes.
template <class F>
double seconds_of(F&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of `runs` wall-clock times of fn, in seconds.
inline double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(fn));
  return best;
}

// A fresh folder in the temporary folder, removed with all it holds.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hz-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Whether a program is on PATH.
inline bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A path quoted for the shell.
inline std::string quote(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Prints our time and each peer's as a ratio (peer / ours: above 1 means we
// are faster).
inline void report(const char* what, double ours, const std::vector<std::pair<std::string, double>>& peers) {
  std::printf("%-34s ours %8.3f s", what, ours);
  for (const auto& [name, t] : peers) std::printf("  %s %8.3f s (x%.2f)", name.c_str(), t, t / ours);
  std::printf("\n");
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

// How a child process went: whether it exited with 0, its wall time and its
// peak resident memory (the kernel's high-water mark, as VmHWM reports it).
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peak_mib = 0;
};

// Waits for `pid` and fills in its status and peak memory.
inline ChildRun wait_child(pid_t pid, std::chrono::steady_clock::time_point t0) {
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_mib = usage.ru_maxrss / 1024.0;  // KiB on Linux
  return run;
}

// Runs fn in a forked child; its result is the child's exit status.
inline ChildRun run_in_child(const std::function<int()>& fn) {
  std::fflush(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) _exit(fn());
  return wait_child(pid, t0);
}

// Runs a program (found on PATH) in folder `dir`, its output discarded.
inline ChildRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  return run_in_child([&] {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (chdir(dir.c_str()) != 0) return 127;
    if (!std::freopen("/dev/null", "w", stdout)) return 127;
    execvp(args[0], args.data());
    return 127;
  });
}

// Resident memory of this process now, in MiB. A forked child starts with
// its own high-water mark, but the parent's resident pages count in it.
inline double own_resident_mib() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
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
