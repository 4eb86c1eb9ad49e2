// Decoding speed of open_stream_decoder beside the peer tools.
//
// Makes a large file of mixed data (text, incompressible bytes, structured
// records) in a temporary folder, compresses it with gzip, xz, zstd and
// bzip2, then decodes each stream through our decoder and through the
// tool's -d, and prints our throughput as a ratio of the tool's: per
// processor second, and in wall-clock time (where our decoder may use several
// threads and the tool decodes on one).
//
// Usage: bench_stream_decoders [size in MB, default 200]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/file.h"
#include "streams/format_decoder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Roughly half text, a quarter records of numbers and names, a quarter noise,
// in pieces of 64 KiB to 1 MiB so each codec meets all of them.
void make_data(const fs::path& path, std::uint64_t size) {
  static const char* words[] = {"archive", "stream", "folder", "the",   "of",     "entry",  "block",
                                "decoder", "window", "header", "value", "random", "buffer", "member"};
  FILE* f = std::fopen(path.c_str(), "wb");
  Rng rng{0x9E3779B97F4A7C15ull};
  std::vector<char> piece;
  std::uint64_t written = 0;
  while (written < size) {
    std::size_t len = 65536 + rng.next() % (1 << 20);
    piece.clear();
    int kind = static_cast<int>(rng.next() % 4);
    while (piece.size() < len) {
      if (kind <= 1) {
        const char* w = words[rng.next() % 14];
        piece.insert(piece.end(), w, w + std::char_traits<char>::length(w));
        piece.push_back(rng.next() % 12 == 0 ? '\n' : ' ');
      } else if (kind == 2) {
        char rec[64];
        int n =
            std::snprintf(rec, sizeof rec, "%08llu;%s;%u\n", static_cast<unsigned long long>(rng.next() % 100000000),
                          words[rng.next() % 14], static_cast<unsigned>(rng.next() % 5000));
        piece.insert(piece.end(), rec, rec + n);
      } else {
        std::uint64_t v = rng.next();
        piece.insert(piece.end(), reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 8);
      }
    }
    piece.resize(std::min<std::uint64_t>(piece.size(), size - written));
    std::fwrite(piece.data(), 1, piece.size(), f);
    written += piece.size();
  }
  std::fclose(f);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Processor time, not wall time: the machine may be busy with other work,
// which stretches wall time without saying anything about the decoders.
double cpu_of_children() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_of_self() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Times {
  double cpu = 0;
  double wall = 0;
};

// Processor and wall seconds the command took (its shell included).
Times times_of_command(const std::string& cmd) {
  double before = cpu_of_children();
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
  return {cpu_of_children() - before, std::chrono::duration<double>(Clock::now() - t0).count()};
}

// Decodes the file through open_stream_decoder; answers processor and wall
// seconds (a negative processor time on failure) and the decoded size.
Times times_of_ours(hz::ArchiveFormat format, const fs::path& path, std::uint64_t& decoded) {
  double t0 = cpu_of_self();
  auto w0 = Clock::now();
  decoded = 0;
  auto file = hz::FileReader::open(path);
  if (!file) return {-1, 0};
  auto decoder = hz::streams::open_stream_decoder(format, std::move(*file));
  if (!decoder) return {-1, 0};
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = (*decoder)->read(buf);
    if (!n) {
      std::fprintf(stderr, "decode failed: %s\n", n.error().text().c_str());
      return {-1, 0};
    }
    if (*n == 0) break;
    decoded += *n;
  }
  return {cpu_of_self() - t0, std::chrono::duration<double>(Clock::now() - w0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  if (mb == 0) mb = 200;
  std::uint64_t size = mb * 1000 * 1000;
  fs::path dir = fs::temp_directory_path() / ("hz-bench-decoders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path data = dir / "data";
  std::printf("making %llu MB of mixed data in %s\n", static_cast<unsigned long long>(mb), dir.c_str());
  auto t0 = Clock::now();
  make_data(data, size);
  std::printf("made in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());

  struct Kind {
    hz::ArchiveFormat format;
    const char* tool;
    const char* ext;
    std::string make;  // shell command making data.<ext>
  };
  const std::string d = q(dir);
  // xz in blocks and bzip2 as eight streams, so that making them uses every
  // processor; our xz and bzip2 decoders may decode them on several threads,
  // the tools on one (bench_bzip2_decode sets ours beside the parallel tools).
  const Kind kinds[] = {
      {hz::ArchiveFormat::Gz, "gzip", "gz", "gzip -6 -c " + d + "/data > " + d + "/data.gz"},
      {hz::ArchiveFormat::Xz, "xz", "xz", "xz -6 -T0 --block-size=8MiB -c " + d + "/data > " + d + "/data.xz"},
      {hz::ArchiveFormat::Zst, "zstd", "zst", "zstd -3 -T0 -q -c " + d + "/data > " + d + "/data.zst"},
      {hz::ArchiveFormat::Bz2, "bzip2", "bz2",
       "cd " + d +
           " && split -n 8 -d data piece. && for p in piece.0?; do bzip2 -9 $p & done; wait; cat piece.0?.bz2 " +
           "> data.bz2 && rm piece.0?.bz2"},
  };
  std::string all;
  for (const auto& k : kinds) all += "( " + k.make + " ) & ";
  all += "wait";
  std::printf("compressing with the tools...\n");
  std::fflush(stdout);
  double making = times_of_command(all).wall;
  std::printf("compressed in %.1f s\n", making);

  std::printf("%-6s %10s %12s %12s %8s %10s %10s %8s\n", "kind", "packed MB", "ours MB/s", "tool MB/s", "ratio",
              "ours s", "tool s", "ratio");
  std::printf("(MB/s of decoded data per processor second; then wall-clock seconds)\n");
  bool ok = true;
  for (const auto& k : kinds) {
    fs::path packed = dir / ("data." + std::string(k.ext));
    times_of_command("cat " + q(packed) + " > /dev/null");  // both read from the page cache
    // Best of two turns each, taken in turns, so that a busy moment of the
    // machine does not decide the ratio.
    double tool = 1e30, ours = 1e30, tool_wall = 1e30, ours_wall = 1e30;
    std::uint64_t decoded = 0;
    for (int turn = 0; turn < 2 && ours >= 0; ++turn) {
      Times t = times_of_command(std::string(k.tool) + " -d -c " + q(packed) + " > /dev/null");
      tool = std::min(tool, t.cpu);
      tool_wall = std::min(tool_wall, t.wall);
      t = times_of_ours(k.format, packed, decoded);
      ours = t.cpu < 0 ? t.cpu : std::min(ours, t.cpu);
      ours_wall = std::min(ours_wall, t.wall);
    }
    if (ours < 0 || decoded != size) {
      std::printf("%-6s decoding failed (%llu of %llu bytes)\n", k.ext, static_cast<unsigned long long>(decoded),
                  static_cast<unsigned long long>(size));
      ok = false;
      continue;
    }
    double mbs = static_cast<double>(size) / 1e6;
    std::printf("%-6s %10.1f %12.1f %12.1f %8.2f %10.3f %10.3f %8.2f\n", k.ext,
                static_cast<double>(fs::file_size(packed)) / 1e6, mbs / ours, mbs / tool, tool / ours, ours_wall,
                tool_wall, tool_wall / ours_wall);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
