// How long a compression takes to end once it is cancelled in its finishing
// stage: the input is all read and the coders still hold it.
//
//   bench_cancel_latency [MiB]   input size, default 200
//
// For each format and level, the archive is started on a thread of its own
// with 8 threads; a watcher raises the cancel flag once `done` reaches the
// total (reading is over) and the time from that moment to the call's
// return is printed with its outcome. Goal: well under one second for every
// line, each ending "cancelled" with no archive or working file left.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_util.h"
#include "write/create_archive.h"
#include "write/working_file.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  double cancel_to_end = -1;  // seconds; -1 when reading never ended
  double total = 0;
  std::string result;
  bool left_behind = false;
};

Outcome run(const fs::path& source, const fs::path& dest, hz::ArchiveFormat format, std::uint32_t level) {
  hz::CompressOptions o;
  o.format = format;
  o.level = level;
  o.threads = 8;
  auto progress = hz::new_progress();
  std::atomic<bool> finished{false};
  std::chrono::steady_clock::time_point cancelled_at{};
  std::atomic<bool> raised{false};
  std::thread watcher([&] {
    while (!finished.load()) {
      const std::uint64_t total = progress->total.load();
      if (total > 0 && progress->done.load() >= total) {
        cancelled_at = std::chrono::steady_clock::now();
        progress->cancel = true;
        raised = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = hz::create_archive({source}, dest, o, progress);
  const auto t1 = std::chrono::steady_clock::now();
  finished = true;
  watcher.join();
  Outcome out;
  out.total = std::chrono::duration<double>(t1 - t0).count();
  if (raised) out.cancel_to_end = std::chrono::duration<double>(t1 - cancelled_at).count();
  out.result = r ? "done" : (r.error().kind == hz::ArchiveErrorKind::Cancelled ? "cancelled" : r.error().detail);
  out.left_behind = fs::exists(dest) || fs::exists(hz::working_path(dest));
  std::error_code ec;
  fs::remove(dest, ec);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  hz::bench::Scratch scratch;
  const fs::path corpus = scratch.path / "corpus";
  hz::bench::make_mixed_corpus(corpus, mib << 20);
  // One file of the corpus's bytes, for the single-file formats too.
  const fs::path source = scratch.path / "input.dat";
  hz::bench::shell_or_exit("cat " + hz::bench::quote(corpus) + "/d*/*.dat > " + hz::bench::quote(source));
  std::printf("input %.0f MiB, 8 threads, cancel once reading is over\n",
              static_cast<double>(fs::file_size(source)) / 1048576.0);
  struct Case {
    hz::ArchiveFormat format;
    std::uint32_t level;
  };
  const Case cases[] = {{hz::ArchiveFormat::SevenZ, 1}, {hz::ArchiveFormat::SevenZ, 5}, {hz::ArchiveFormat::SevenZ, 9},
                        {hz::ArchiveFormat::Xz, 5},     {hz::ArchiveFormat::Xz, 9},     {hz::ArchiveFormat::TarXz, 9},
                        {hz::ArchiveFormat::Zst, 5},    {hz::ArchiveFormat::Zst, 9},    {hz::ArchiveFormat::TarZst, 9},
                        {hz::ArchiveFormat::Zip, 9},    {hz::ArchiveFormat::Gz, 9},     {hz::ArchiveFormat::TarBz2, 9}};
  for (const Case& c : cases) {
    const Outcome o = run(source, scratch.path / "out.arc", c.format, c.level);
    if (o.cancel_to_end < 0) {
      std::printf("%-8s level %u: ended before reading was over (%.2f s, %s)\n",
                  std::string(hz::format_name(c.format)).c_str(), c.level, o.total, o.result.c_str());
      continue;
    }
    std::printf("%-8s level %u: cancel -> end %.3f s  (%s, %s)\n", std::string(hz::format_name(c.format)).c_str(),
                c.level, o.cancel_to_end, o.result.c_str(), o.left_behind ? "file LEFT" : "nothing left");
  }
  return 0;
}
