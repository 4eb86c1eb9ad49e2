// Writing compressed tar archives, beside the usual pipelines of the peer
// tools at the same library level: tar.zst at levels 1, 5 and 9 against
// `tar | zstd -T0`, tar.xz against `tar | xz -T0`, tar.gz against
// `tar | gzip` and `tar | pigz`. One run each; prints wall time, size and CPU
// time over wall time (how many threads were really busy).
//
//   bench_tar_create [MiB of input, default 64]
//
// Level 9 (zstd 19 with long-distance matching) runs on a quarter of the
// input to keep the run short. "workers" counts the coder threads that
// really ran (the peak number of threads beside the caller's). Its 128 MiB window makes the library's jobs
// larger than such an input, so there both sides run on about one thread.
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "io/buffered.h"
#include "io/file.h"
#include "streams/format_encoder.h"
#include "tar/tar_writer.h"

namespace fs = std::filesystem;
using namespace hz;

namespace {

struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds, threads included
  int threads = 0;  // most coder threads seen at once (ours only)
  std::uint64_t size = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_of(int who) {
  rusage u{};
  getrusage(who, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Text from a small vocabulary (compresses like source code or logs) and
// some incompressible files, in a few folders.
void make_input(const fs::path& root, std::uint64_t total) {
  static const char* words[] = {"archive", "stream", "header", "block",  "entry", "folder", "return",
                                "value",   "int",    "const",  "struct", "data",  "error",  "size",
                                "{",       "}",      "(",      ");",     "=",     "+",      "if",
                                "for",     "while",  "name",   "offset", "the",   "of",     "\n"};
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::uint64_t file_size = 4 << 20;
  for (std::uint64_t made = 0, i = 0; made < total; made += file_size, ++i) {
    fs::path dir = root / ("dir" + std::to_string(i % 8));
    fs::create_directories(dir);
    std::string data;
    data.reserve(file_size);
    if (i % 10 == 9) {
      while (data.size() < file_size) {
        std::uint64_t v = next();
        data.append(reinterpret_cast<const char*>(&v), 8);
      }
    } else {
      while (data.size() < file_size) {
        data += words[next() % (sizeof words / sizeof *words)];
        data += ' ';
      }
    }
    data.resize(file_size);
    FILE* f = std::fopen((dir / ("file" + std::to_string(i) + ".dat")).c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// Watches how many threads the process runs while the archive is written:
// CPU time over wall time says little on a busy machine, the count does.
class ThreadWatch {
 public:
  ThreadWatch()
      : base_(thread_count()), watcher_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  int stop() {
    stop_ = true;
    watcher_.join();
    return peak_ - base_ - 1;  // less the watcher itself
  }

 private:
  int base_;
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread watcher_;
};

Sample ours(const fs::path& input, const fs::path& out, ArchiveFormat format, std::uint32_t level) {
  ThreadWatch watch;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu_of(RUSAGE_SELF);
  auto file = FileWriter::create(out);
  if (!file) std::exit(1);
  auto enc =
      streams::make_stream_encoder(std::make_unique<BufferedWriter>(std::move(*file), 1 << 20), format, level, 0);
  if (!enc) std::exit(1);
  auto progress = new_progress();
  {
    TarWriter tar(**enc);
    std::vector<fs::path> all{input};
    for (auto& p : fs::recursive_directory_iterator(input)) all.push_back(p.path());
    for (const auto& p : all) {
      bool dir = fs::is_directory(p);
      std::string name = p.lexically_relative(input.parent_path()).generic_string();
      if (!append_tar_source(tar, p, name, dir, dir ? 0 : fs::file_size(p), progress)) std::exit(1);
    }
    if (!tar.finish()) std::exit(1);
  }
  if (!(*enc)->finish()) std::exit(1);
  Sample s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = cpu_of(RUSAGE_SELF) - c0;
  s.size = fs::file_size(out);
  s.threads = watch.stop();
  return s;
}

Sample tool(const fs::path& input, const fs::path& out, const std::string& compressor) {
  std::string cmd = "tar -cf - -C '" + input.parent_path().string() + "' '" + input.filename().string() + "' | " +
                    compressor + " > '" + out.string() + "'";
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu_of(RUSAGE_CHILDREN);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  Sample s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = cpu_of(RUSAGE_CHILDREN) - c0;
  s.size = fs::exists(out) ? fs::file_size(out) : 0;
  return s;
}

void row(const char* what, const Sample& a, const char* peer, const Sample& b) {
  std::printf(
      "%-10s %7.2fs %8.1f MB cpu/wall %4.1f workers %2d | %-26s %7.2fs %8.1f MB cpu/wall %4.1f | time %.2fx size "
      "%.3fx\n",
      what, a.wall, a.size / 1e6, a.cpu / a.wall, a.threads, peer, b.wall, b.size / 1e6, b.cpu / b.wall,
      a.wall / b.wall, static_cast<double>(a.size) / static_cast<double>(b.size));
  std::fflush(stdout);
}

bool have(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  fs::path work = fs::temp_directory_path() / ("hz-bench-tar-" + std::to_string(::getpid()));
  fs::path input = work / "input", small = work / "small";
  fs::create_directories(input);
  fs::create_directories(small);
  make_input(input, mib << 20);
  make_input(small, (mib << 20) / 4);
  std::printf("input: %llu MiB in %zu files; threads 0 = processor count; ratios are ours / peer\n",
              static_cast<unsigned long long>(mib),
              static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(input), {})));

  for (std::uint32_t level : {1u, 5u, 9u}) {
    int lib = streams::zstd_level_for(level);
    std::string flags =
        "zstd -q -T0 -" + std::to_string(lib) + (lib >= 20 ? " --ultra" : "") + (level >= 7 ? " --long=27" : "");
    const fs::path& in = level == 9 ? small : input;
    Sample a = ours(in, work / "ours.tar.zst", ArchiveFormat::TarZst, level);
    Sample b = tool(in, work / "peer.tar.zst", flags);
    row(("tar.zst L" + std::to_string(level)).c_str(), a, flags.c_str(), b);
  }
  {
    Sample a = ours(input, work / "ours.tar.xz", ArchiveFormat::TarXz, 5);
    Sample b = tool(input, work / "peer.tar.xz", "xz -T0 -5");
    row("tar.xz L5", a, "xz -T0 -5", b);
  }
  {
    Sample a = ours(input, work / "ours.tar.gz", ArchiveFormat::TarGz, 5);
    Sample b = tool(input, work / "peer.tar.gz", "gzip -5");
    row("tar.gz L5", a, "gzip -5", b);
    if (have("pigz")) {
      Sample c = tool(input, work / "pigz.tar.gz", "pigz -5");
      row("tar.gz L5", a, "pigz -5 (stretch)", c);
    } else {
      std::printf("pigz is not installed: no stretch comparison\n");
    }
  }
  fs::remove_all(work);
  return 0;
}
