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

#include "bench_util.h"
#include "read/read.h"

namespace fs = std::filesystem;

namespace {

using hz::bench::seconds_of;

// Wall-clock seconds of one peer command.
double timed_shell(const std::string& cmd) {
  return seconds_of([&] { hz::bench::shell(cmd); });
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 120;
  fs::path root = fs::temp_directory_path() / ("hz-bench-read-" + std::to_string(getpid()));
  fs::path corpus = root / "corpus";
  hz::bench::make_mixed_corpus(corpus, mb << 20);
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
    double peer = timed_shell(fill(f.peer_x, archive.string(), out.string()));
    std::printf("%-8s %-8s %9.2f %9.2f %7.2f\n", f.name.c_str(), "extract", ours, peer, peer / ours);
    if (f.name == "7z") {
      fs::remove_all(out);
      double mt = timed_shell("7zz x -bd -y -o" + out.string() + " " + archive.string() + " >/dev/null");
      std::printf("%-8s %-8s %9.2f %9.2f %7.2f  (7zz with its own threads)\n", "7z", "extract", ours, mt, mt / ours);
    }
    fs::remove_all(out);
    ours = seconds_of([&] { (void)hz::test_archive(archive, std::nullopt, hz::new_progress()); });
    peer = timed_shell(fill(f.peer_t, archive.string(), ""));
    std::printf("%-8s %-8s %9.2f %9.2f %7.2f\n", f.name.c_str(), "test", ours, peer, peer / ours);
  }
  fs::remove_all(root);
  return 0;
}
