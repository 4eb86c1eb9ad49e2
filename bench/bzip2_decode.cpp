// Wall-clock speed of the bzip2 decoder on one stream of many blocks (as
// bzip2 itself writes it) and on a file of many streams (as pbzip2 writes
// it), beside bzip2 -dc and the parallel decoders pbzip2 and lbzip2 when
// they are installed.
//
// Makes a tar of mixed files, compresses it with `bzip2 -9` and `pbzip2 -9`,
// then decodes each through our decoder on one thread (as before the
// decoder split streams into blocks), on every processor, and through each
// tool's -dc, each in a child process of its own (wall time and peak
// memory), and prints the ratios.
//
// Usage: bench_bzip2_decode [size in MB, default 1000]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "codec/bzip2_decoder.h"
#include "io/file.h"

namespace fs = std::filesystem;

namespace {

// Processor seconds of the children waited for so far.
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timed {
  hz::bench::ChildRun run;
  double cpu = 0;
};

template <class F>
Timed timed(F&& start) {
  double before = children_cpu();
  Timed t;
  t.run = start();
  t.cpu = children_cpu() - before;
  return t;
}

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " > /dev/null").c_str()) == 0; }

// Decodes the file with `threads` decoder threads in a child process.
hz::bench::ChildRun ours(const fs::path& packed, unsigned threads, std::uint64_t expected) {
  return hz::bench::run_in_child([&] {
    auto file = hz::FileReader::open(packed);
    if (!file) return 1;
    auto decoder = hz::codec::make_bzip2_decoder(std::move(*file), threads);
    std::vector<std::uint8_t> buf(256 * 1024);
    std::uint64_t decoded = 0;
    for (;;) {
      auto n = decoder->read(buf);
      if (!n) {
        std::fprintf(stderr, "decode failed: %s\n", n.error().text().c_str());
        return 1;
      }
      if (*n == 0) break;
      decoded += *n;
    }
    return decoded == expected ? 0 : 1;
  });
}

hz::bench::ChildRun tool(const std::string& cmd) {
  return hz::bench::run_in_child([&] { return std::system(cmd.c_str()) == 0 ? 0 : 1; });
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  if (mb == 0) mb = 1000;
  fs::path dir = fs::temp_directory_path() / ("hz-bench-bzip2-" + std::to_string(::getpid()));
  fs::create_directories(dir / "tree");
  const std::string d = "'" + dir.string() + "'";
  std::printf("making %llu MB of mixed files in %s\n", static_cast<unsigned long long>(mb), dir.c_str());
  hz::bench::make_mixed_corpus(dir / "tree", mb * 1000 * 1000);
  hz::bench::shell_or_exit("cd " + d + " && tar -cf data.tar tree && rm -r tree");
  const std::uint64_t size = fs::file_size(dir / "data.tar");
  std::printf("compressing %.1f MB with bzip2 -9 (one stream) and pbzip2 -9 (a stream per block)...\n", size / 1e6);
  std::fflush(stdout);
  std::string make = "cd " + d + " && ( bzip2 -9 -c data.tar > one.bz2 ) & ";
  if (have("pbzip2")) make += "( cd " + d + " && pbzip2 -9 -c data.tar > many.bz2 ) & ";
  hz::bench::shell_or_exit(make + "wait");

  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%u processors; wall and processor seconds, peak memory, wall time as a multiple of ours\n", cores);
  std::printf("%-10s %-20s %9s %9s %9s %8s\n", "file", "decoder", "wall s", "cpu s", "peak MiB", "vs ours");
  bool ok = true;
  for (const char* name : {"one.bz2", "many.bz2"}) {
    fs::path packed = dir / name;
    if (!fs::exists(packed)) continue;
    hz::bench::shell("cat '" + packed.string() + "' > /dev/null");  // all read from the page cache
    auto all = timed([&] { return ours(packed, 0, size); });
    auto one = timed([&] { return ours(packed, 1, size); });
    ok = ok && all.run.ok && one.run.ok;
    auto row = [&](const char* who, const Timed& t) {
      std::printf("%-10s %-20s %9.2f %9.2f %9.0f %8.2f%s\n", name, who, t.run.seconds, t.cpu, t.run.peak_mib,
                  t.run.seconds / all.run.seconds, t.run.ok ? "" : "  FAILED");
    };
    row("ours, all threads", all);
    row("ours, one thread", one);
    for (const char* t : {"bzip2", "pbzip2", "lbzip2"}) {
      if (!have(t)) continue;
      row((std::string(t) + " -dc").c_str(),
          timed([&] { return tool(std::string(t) + " -dc '" + packed.string() + "' > /dev/null"); }));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
