// 7z creation beside 7zz: wall time, size and peak memory at levels 1, 5 and
// 9 over a mixed corpus of the system's own files (libraries, programs, text).
//
//   bench_sevenz_create [MiB [level...]]   corpus size, default 300;
//                                          levels, default 1 5 9
//
// Each archive is written in a child process of its own, ours and 7zz's
// alike, and the peak is that process's resident high-water mark (VmHWM).
// Prints for each level our time / 7zz's, our size / 7zz's and our peak /
// 7zz's. Goals: time at most 1.0 and size at most 1.02; peak at most 2.0 at
// level 1 and 0.7 at levels 5 and 9. Also whether `7zz t` passes our archive,
// and a hash of its packed streams to compare runs and builds by.
//
// Under each level, what the settings alone ask for: the pieces, how many of
// them compress at once, the memory of that many LZMA2 coders by liblzma's
// own count (beside 7zz's whole peak), and the input that is held when the
// workers start together, since each piece starts only once the pieces
// before it are read.
#include "write/sevenz_create.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "codec/lzma2_raw.h"
#include "io/file.h"

namespace fs = std::filesystem;

namespace {

// Regular files (no links) under the roots, in name order, until the
// corpus holds `budget` bytes; names relative to "/".
hz::SourceList gather(std::uint64_t budget) {
  hz::SourceList list;
  std::uint64_t total = 0;
  const char* roots[] = {"/usr/lib/x86_64-linux-gnu", "/usr/share", "/usr/bin", "/usr/include"};
  const std::uint64_t per_root = budget / 4;
  for (const char* root : roots) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::uint64_t here = 0;
    for (const auto& p : files) {
      std::uint64_t size = fs::file_size(p, ec);
      if (ec || size == 0 || size > 64u << 20) continue;
      if (access(p.c_str(), R_OK) != 0) continue;
      list.push_back({p, p.string().substr(1), size, false});
      here += size;
      total += size;
      if (here >= per_root || total >= budget) break;
    }
  }
  return list;
}

// The first 16 hex digits of the SHA-256 of an archive's packed streams,
// to compare runs and builds by: the bytes between the start header and the
// headers (7zz's "Headers Size"), which hold the files' access times and so
// may change from run to run.
std::string packed_sha256(const fs::path& archive) {
  const std::string quoted = "'" + archive.string() + "'";
  FILE* list = popen(("7zz l -slt " + quoted + " 2>/dev/null").c_str(), "r");
  if (!list) return "?";
  char line[512];
  std::uint64_t headers = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, list)) {
    if (std::sscanf(line, "Headers Size = %" SCNu64, &headers) == 1) found = true;
  }
  pclose(list);
  std::error_code ec;
  const std::uint64_t total = fs::file_size(archive, ec);
  if (!found || ec || total < 32 + headers) return "?";
  const std::string cmd =
      "tail -c +33 " + quoted + " | head -c " + std::to_string(total - 32 - headers) + " | sha256sum";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "?";
  char hex[17] = {};
  std::size_t n = std::fread(hex, 1, 16, p);
  pclose(p);
  return std::string(hex, n);
}

// The floor that the level's settings put under our peak.
void print_settings_floor(const hz::CompressOptions& options, std::uint64_t input, double their_peak_mib) {
  const char* chunk_env = std::getenv("DORVO_CHUNK_MB");
  const unsigned cpus = std::thread::hardware_concurrency();
  const hz::SevenZPlan plan = hz::plan_7z(options, input, cpus ? std::optional<unsigned>(cpus) : std::nullopt,
                                          chunk_env ? std::optional<std::string_view>(chunk_env) : std::nullopt);
  const std::uint64_t piece = plan.multi_threaded ? plan.coder_chunk : input;
  const std::uint64_t pieces = piece ? (input + piece - 1) / piece : 0;
  const std::uint64_t at_once = plan.multi_threaded ? std::min<std::uint64_t>(pieces, plan.workers) : 1;
  auto opt = hz::codec::lzma2_preset_options(plan.preset);
  if (!opt) return;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &*opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const double coder_mib = static_cast<double>(lzma_raw_encoder_memusage(filters)) / 1048576.0;
  const double held_mib = at_once > 1 ? static_cast<double>((at_once - 1) * piece) / 1048576.0 : 0.0;
  std::printf(
      "       preset %u, %llu piece(s) of %.1f MiB, %llu at once: coders %.0f MiB (%.2f of 7zz's peak), input held "
      "when they start together %.0f MiB\n",
      plan.preset, static_cast<unsigned long long>(pieces), static_cast<double>(piece) / 1048576.0,
      static_cast<unsigned long long>(at_once), coder_mib * static_cast<double>(at_once),
      coder_mib * static_cast<double>(at_once) / their_peak_mib, held_mib);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  const auto corpus = gather(mib << 20);
  malloc_trim(0);  // the walk's garbage would count in our child's peak
  std::uint64_t input = 0;
  for (const auto& e : corpus) input += e.size;
  const fs::path work = fs::temp_directory_path() / ("hz-bench-7z-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path list_file = work / "list.txt";
  {
    FILE* f = std::fopen(list_file.c_str(), "w");
    for (const auto& e : corpus) std::fprintf(f, "%s\n", e.name.c_str());
    std::fclose(f);
  }
  std::printf("corpus: %zu files, %.1f MiB; this process holds %.1f MiB, which counts in our peak\n", corpus.size(),
              input / 1048576.0, hz::bench::own_resident_mib());
  std::printf(
      "level  ours(s)  7zz(s)  time ratio  ours(MiB)  7zz(MiB)  size ratio  ours peak  7zz peak  peak ratio  "
      "7zz t    packed sha256\n");
  std::vector<std::uint32_t> levels;
  for (int i = 2; i < argc; ++i) levels.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (levels.empty()) levels = {1, 5, 9};
  for (std::uint32_t level : levels) {
    const fs::path ours = work / "ours.7z";
    const fs::path theirs = work / "theirs.7z";
    fs::remove(ours);
    fs::remove(theirs);
    hz::CompressOptions options;
    options.format = hz::ArchiveFormat::SevenZ;
    options.level = level;
    auto our_run = hz::bench::run_in_child([&] {
      auto file = hz::FileWriter::create(ours);
      if (!file) return 1;
      hz::BufferedWriter out(std::move(*file), 1 << 20);
      auto made = hz::write_7z_archive(corpus, options, hz::new_progress(), out);
      if (!made) std::printf("level %u failed: %s\n", level, hz::error_message(made.error()).c_str());
      return made ? 0 : 1;
    });
    if (!our_run.ok) return 1;
    auto their_run = hz::bench::run_program({"7zz", "a", "-bd", "-bso0", "-bsp0", "-mx=" + std::to_string(level),
                                             theirs.string(), "@" + list_file.string()},
                                            "/");
    if (!their_run.ok) {
      std::printf("7zz failed at level %u\n", level);
      return 1;
    }
    // Our archive must read back cleanly.
    const bool tested = hz::bench::run_program({"7zz", "t", "-bd", ours.string()}, "/").ok;
    double our_size = static_cast<double>(fs::file_size(ours));
    double their_size = static_cast<double>(fs::file_size(theirs));
    std::printf("%5u  %7.2f  %6.2f  %10.3f  %9.1f  %8.1f  %10.4f  %9.1f  %8.1f  %10.3f  %-7s  %s\n", level,
                our_run.seconds, their_run.seconds, our_run.seconds / their_run.seconds, our_size / 1048576,
                their_size / 1048576, our_size / their_size, our_run.peak_mib, their_run.peak_mib,
                our_run.peak_mib / their_run.peak_mib, tested ? "ok" : "FAILED", packed_sha256(ours).c_str());
    print_settings_floor(options, input, their_run.peak_mib);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
