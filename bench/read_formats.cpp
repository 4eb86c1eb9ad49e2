// Extraction and test speed beside the peer tools, for the same content as
// ZIP (deflate), 7z (LZMA2), tar.gz, tar.xz, tar.zst and tar.bz2.
//
// Prints, per format and operation, our wall time and each peer's, and the
// ratio peer / ours (above 1: we are faster). Peers run on one thread where
// they have a switch for it; 7zz also runs with its default threads, to show
// where a peer wins by using more of them.
//
// Usage: bench_read_formats [corpus size in MB, default 120]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "read/read.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double shell(const std::string& cmd) {
  return seconds_of([&] {
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  });
}

// Files of text-like and incompressible data, 256 KiB to 4 MiB each.
void make_corpus(const fs::path& dir, std::uint64_t total) {
  static const char* words[] = {"archive ", "entry ", "folder ", "stream ", "block ", "the ", "of ", "data\n"};
  std::mt19937_64 rng(42);
  std::uint64_t written = 0;
  for (int i = 0; written < total; ++i) {
    fs::path p = dir / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".bin");
    fs::create_directories(p.parent_path());
    std::size_t len = (256u << 10) + rng() % (4u << 20);
    std::string data;
    data.reserve(len);
    bool text = rng() % 4 != 0;
    while (data.size() < len) {
      if (text)
        data += words[rng() % 8];
      else
        data.push_back(static_cast<char>(rng()));
    }
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    written += data.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 120;
  fs::path root = fs::temp_directory_path() / ("hz-bench-read-" + std::to_string(getpid()));
  fs::path corpus = root / "corpus";
  make_corpus(corpus, mb << 20);
  std::string c = "cd '" + corpus.string() + "' && ";
  struct Format {
    std::string name, file, make, peer_x, peer_t;
  };
  std::vector<Format> formats = {
      {"zip", "a.zip", "zip -qr -6", "unzip -qo {} -d {out}", "unzip -tq {}"},
      {"7z", "a.7z", "7zz a -bd -mx=5 -mmt=on", "7zz x -bd -y -mmt=1 -o{out} {} >/dev/null",
       "7zz t -bd -mmt=1 {} >/dev/null"},
      {"tar.gz", "a.tar.gz", "tar czf", "bsdtar -xf {} -C {out}", "gzip -t {}"},
      {"tar.xz", "a.tar.xz", "tar cJf", "bsdtar -xf {} -C {out}", "xz -t -T1 {}"},
      {"tar.zst", "a.tar.zst", "tar --zstd -cf", "bsdtar -xf {} -C {out}", "zstd -tq {}"},
      {"tar.bz2", "a.tar.bz2", "tar cjf", "bsdtar -xf {} -C {out}", "bzip2 -t {}"},
  };
  auto fill = [](std::string s, const std::string& archive, const std::string& out) {
    for (std::size_t p; (p = s.find("{out}")) != std::string::npos;) s.replace(p, 5, out);
    for (std::size_t p; (p = s.find("{}")) != std::string::npos;) s.replace(p, 2, archive);
    return s;
  };
  std::printf("%-8s %-8s %9s %9s %7s\n", "format", "op", "ours s", "peer s", "peer/us");
  for (const auto& f : formats) {
    fs::path archive = root / f.file;
    if (std::system((c + f.make + " '" + archive.string() + "' . >/dev/null").c_str()) != 0) continue;
    fs::path out = root / "out";
    fs::remove_all(out);
    double ours = seconds_of([&] {
      auto r = hz::extract_archive(archive, out, hz::ExtractOptions{}, hz::new_progress());
      if (!r) std::fprintf(stderr, "%s: %s\n", f.name.c_str(), hz::error_message(r.error()).c_str());
    });
    fs::remove_all(out);
    fs::create_directories(out);
    double peer = shell(fill(f.peer_x, archive.string(), out.string()));
    std::printf("%-8s %-8s %9.2f %9.2f %7.2f\n", f.name.c_str(), "extract", ours, peer, peer / ours);
    if (f.name == "7z") {
      fs::remove_all(out);
      double mt = shell("7zz x -bd -y -o" + out.string() + " " + archive.string() + " >/dev/null");
      std::printf("%-8s %-8s %9.2f %9.2f %7.2f  (7zz with its own threads)\n", "7z", "extract", ours, mt, mt / ours);
    }
    fs::remove_all(out);
    ours = seconds_of([&] { (void)hz::test_archive(archive, std::nullopt, hz::new_progress()); });
    peer = shell(fill(f.peer_t, archive.string(), ""));
    std::printf("%-8s %-8s %9.2f %9.2f %7.2f\n", f.name.c_str(), "test", ours, peer, peer / ours);
  }
  fs::remove_all(root);
  return 0;
}
