// Extraction (and test) of a large LZMA2 7z archive beside 7zz, in the same run.
//
// The archive is made by 7zz at -mx=5 with 8 threads, so that its LZMA2
// stream resets the dictionary between blocks and both sides can decode the
// blocks in parallel. Prints wall times: ours, 7zz on one thread (-mmt=1) and
// with its default threads, and the ratios peer / ours (above 1: we are
// faster), for extraction and for test; and how many LZMA2 segments we
// decoded on worker threads.
//
// Usage: bench_sevenz_extract [corpus size in MB, default 150]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "bench_util.h"
#include "codec/lzma2_segments.h"
#include "io/file.h"
#include "sevenz/archive.h"

namespace fs = std::filesystem;

namespace {

using hz::bench::seconds_of;
using hz::bench::shell;

// Extraction into `out`, or a test (decoding into nothing) when `out` is empty.
bool extract(const fs::path& archive, const fs::path& out) {
  auto file = hz::FileReader::open(archive);
  if (!file) return false;
  auto a = hz::sevenz::Archive::open(**file, "");
  if (!a) {
    std::fprintf(stderr, "open: %s\n", a.error().text().c_str());
    return false;
  }
  using hz::sevenz::RunAnswer;
  using hz::sevenz::SevenZError;
  auto r = a->run(**file, [&](const hz::sevenz::Entry& e, hz::Reader& data) -> hz::sevenz::SevenZResult<RunAnswer> {
    if (out.empty()) {
      hz::NullWriter sink;
      auto n = hz::copy_stream(data, sink, 256 * 1024);
      if (!n) return hz::unexpected(SevenZError::io_failure(n.error(), e.name));
      return RunAnswer::Continue;
    }
    fs::path target = out / e.name;
    if (e.is_dir) {
      fs::create_directories(target);
      return RunAnswer::Continue;
    }
    fs::create_directories(target.parent_path());
    auto w = hz::FileWriter::create(target);
    if (!w) return hz::unexpected(SevenZError::io_failure(w.error(), e.name));
    auto n = hz::copy_stream(data, **w, 256 * 1024);
    if (!n) return hz::unexpected(SevenZError::io_failure(n.error(), e.name));
    return RunAnswer::Continue;
  });
  if (!r) std::fprintf(stderr, "run: %s\n", r.error().text().c_str());
  return bool(r);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 150;
  fs::path root = fs::temp_directory_path() / ("hz-bench-7zx-" + std::to_string(getpid()));
  fs::path corpus = root / "corpus";
  hz::bench::make_mixed_corpus(corpus, mb << 20);
  fs::path archive = root / "a.7z";
  shell("cd '" + corpus.string() + "' && 7zz a -bd -mx=5 -m0=LZMA2 -mmt=8 '" + archive.string() + "' . >/dev/null");
  std::printf("corpus %llu MB, archive %llu MB (LZMA2, -mx=5 -mmt=8)\n", (unsigned long long)mb,
              (unsigned long long)(fs::file_size(archive) >> 20));

  auto fresh = [&](const char* name) {
    fs::path out = root / name;
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
  };
  fs::path ours_out = fresh("ours");
  bool ok = true;
  double ours = seconds_of([&] { ok = extract(archive, ours_out); });
  fs::path one_out = fresh("peer1");
  double peer1 = seconds_of(
      [&] { shell("7zz x -bd -y -mmt=1 -o'" + one_out.string() + "' '" + archive.string() + "' >/dev/null"); });
  fs::path mt_out = fresh("peer");
  double peer =
      seconds_of([&] { shell("7zz x -bd -y -o'" + mt_out.string() + "' '" + archive.string() + "' >/dev/null"); });

  std::uint64_t segments = hz::codec::lzma2_parallel_segments();
  double ours_t = seconds_of([&] { ok = extract(archive, {}) && ok; });
  segments = hz::codec::lzma2_parallel_segments() - segments;
  double peer1_t = seconds_of([&] { shell("7zz t -bd -mmt=1 '" + archive.string() + "' >/dev/null"); });
  double peer_t = seconds_of([&] { shell("7zz t -bd '" + archive.string() + "' >/dev/null"); });

  std::printf("%-28s %8.3f s%s\n", "ours", ours, ok ? "" : "  (FAILED)");
  std::printf("%-28s %8.3f s   ratio %.2f\n", "7zz x -mmt=1", peer1, peer1 / ours);
  std::printf("%-28s %8.3f s   ratio %.2f\n", "7zz x (default threads)", peer, peer / ours);
  std::printf("%-28s %8.3f s\n", "ours, test (no output)", ours_t);
  std::printf("%-28s %8.3f s   ratio %.2f\n", "7zz t -mmt=1", peer1_t, peer1_t / ours_t);
  std::printf("%-28s %8.3f s   ratio %.2f\n", "7zz t (default threads)", peer_t, peer_t / ours_t);
  std::printf("LZMA2 segments decoded on worker threads in our test: %llu\n", (unsigned long long)segments);
  fs::remove_all(root);
  return ok ? 0 : 1;
}
