// One whole job through the engine's public calls, timed: the unit that
// bench/compare_builds runs against two builds in turn, so that a change can
// be weighed against the build before it on the same data.
//
//   bench_job_time bzip2 FILE                  decode FILE (bzip2) to nothing
//   bench_job_time extract ARCHIVE FOLDER      extract ARCHIVE into FOLDER
//   bench_job_time test ARCHIVE                test ARCHIVE (it must test clean)
//   bench_job_time 7z LEVEL TREE ARCHIVE       write TREE as a 7z at LEVEL
//   bench_job_time zip LEVEL TREE ARCHIVE      write TREE as a ZIP at LEVEL
//
// As in the program, the allocator is set up first and the job runs on a
// thread of its own, beside the idle main thread, so that a change of the
// allocator's settings shows here as it would there.
//
// Prints the wall seconds and the peak resident memory in MiB on one line:
// "seconds 12.345 peak 67.8". Exit code 1 when the job fails.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "codec/bzip2_decoder.h"
#include "commands/allocator.h"
#include "io/file.h"
#include "read/read.h"
#include "write/create_archive.h"

namespace fs = std::filesystem;

namespace {

bool decode_bzip2(const fs::path& packed) {
  auto file = hz::FileReader::open(packed);
  if (!file) return false;
  auto decoder = hz::codec::make_bzip2_decoder(std::move(*file));
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = decoder->read(buf);
    if (!n) {
      std::fprintf(stderr, "decode failed: %s\n", n.error().text().c_str());
      return false;
    }
    if (*n == 0) return true;
  }
}

bool extract(const fs::path& archive, const fs::path& dest) {
  auto done = hz::extract_archive(archive, dest, hz::ExtractOptions{}, hz::new_progress());
  if (!done) std::fprintf(stderr, "extraction failed: %s\n", hz::error_message(done.error()).c_str());
  return done.has_value();
}

bool test(const fs::path& archive) {
  auto report = hz::test_archive(archive, std::nullopt, hz::new_progress());
  if (!report) {
    std::fprintf(stderr, "test failed: %s\n", hz::error_message(report.error()).c_str());
    return false;
  }
  if (!report->bad.empty()) std::fprintf(stderr, "test found %zu bad entries\n", report->bad.size());
  return report->bad.empty();
}

bool create(hz::ArchiveFormat format, const std::string& level, const fs::path& tree, const fs::path& archive) {
  hz::CompressOptions options;
  options.format = format;
  options.level = static_cast<std::uint32_t>(std::strtoul(level.c_str(), nullptr, 10));
  auto done = hz::create_archive({tree}, archive, options, hz::new_progress());
  if (!done) std::fprintf(stderr, "creation failed: %s\n", hz::error_message(done.error()).c_str());
  return done.has_value();
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_job_time bzip2 FILE | extract ARCHIVE FOLDER | test ARCHIVE | 7z LEVEL TREE ARCHIVE"
               " | zip LEVEL TREE ARCHIVE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hz::app::tune_allocator();
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  std::function<bool()> job;
  if (a[0] == "bzip2" && a.size() == 2)
    job = [&] { return decode_bzip2(a[1]); };
  else if (a[0] == "extract" && a.size() == 3)
    job = [&] { return extract(a[1], a[2]); };
  else if (a[0] == "test" && a.size() == 2)
    job = [&] { return test(a[1]); };
  else if (a[0] == "7z" && a.size() == 4)
    job = [&] { return create(hz::ArchiveFormat::SevenZ, a[1], a[2], a[3]); };
  else if (a[0] == "zip" && a.size() == 4)
    job = [&] { return create(hz::ArchiveFormat::Zip, a[1], a[2], a[3]); };
  else
    return usage();
  bool ok = false;
  double seconds = hz::bench::seconds_of([&] { std::thread([&] { ok = job(); }).join(); });
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("seconds %.3f peak %.1f\n", seconds, self.ru_maxrss / 1024.0);
  return ok ? 0 : 1;
}
