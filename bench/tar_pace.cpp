// Plain tar and tar.zst through the engine's public calls, beside GNU tar and
// the zstd tool on the same tree, each repeated and the best run kept (the
// machine may be busy):
//
//   creation   tar               create_archive       vs tar -cf
//   creation   tar.zst level 5   create_archive       vs tar -cf - | zstd -T0 -7
//   extraction tar               extract_archive      vs tar -xf
//   extraction tar.zst           extract_archive      vs zstd -dc | tar -xf -
//
// The archives extracted are GNU tar's (and zstd's), so both sides read the
// same bytes. Prints wall times, sizes and ratios ours / peer (below 1: we
// are faster).
//
// Usage: bench_tar_pace [tree to archive | MiB of generated corpus, default 300] [runs, default 3]
//                       [only: create-tar, create-zst, extract-tar or extract-zst] [ours: no peer runs,
//                       for a profiler]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_util.h"
#include "read/read.h"
#include "write/create_archive.h"

namespace fs = std::filesystem;

namespace {

using hz::bench::seconds_of;

int g_runs = 3;

std::uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Best wall time of g_runs runs; `before` runs untimed ahead of each.
double best_of(const std::function<void()>& before, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < g_runs; ++i) {
    before();
    hz::bench::shell("sync");
    best = std::min(best, seconds_of(fn));
  }
  return best;
}

void row(const char* what, double ours, std::uint64_t our_size, const std::string& peer_name, double peer,
         std::uint64_t peer_size) {
  std::printf("%-18s ours %6.2fs", what, ours);
  if (our_size) std::printf(" %8.1f MB", our_size / 1e6);
  std::printf(" | %-28s %6.2fs", peer_name.c_str(), peer);
  if (peer_size) std::printf(" %8.1f MB", peer_size / 1e6);
  std::printf(" | time %.2fx", ours / peer);
  if (our_size && peer_size) std::printf(" size %.3fx", static_cast<double>(our_size) / static_cast<double>(peer_size));
  std::printf("\n");
  std::fflush(stdout);
}

void create_ours(const fs::path& tree, const fs::path& out, hz::ArchiveFormat format) {
  hz::CompressOptions o;
  o.format = format;
  o.level = 5;
  auto r = hz::create_archive({tree}, out, o, hz::new_progress());
  if (!r) {
    std::fprintf(stderr, "create: %s\n", hz::error_message(r.error()).c_str());
    std::exit(1);
  }
}

void extract_ours(const fs::path& archive, const fs::path& out) {
  auto r = hz::extract_archive(archive, out, hz::ExtractOptions{}, hz::new_progress());
  if (!r || !r->empty()) {
    std::fprintf(stderr, "extract failed: %s\n", r ? "entry failures" : hz::error_message(r.error()).c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = fs::temp_directory_path() / ("hz-bench-tarpace-" + std::to_string(getpid()));
  fs::path tree;
  std::string arg = argc > 1 ? argv[1] : "300";
  if (argc > 2) g_runs = std::max(1, std::atoi(argv[2]));
  const std::string only = argc > 3 ? argv[3] : "";
  auto wanted = [&](const char* op) { return only.empty() || only == op; };
  const bool ours_only = argc > 4 && std::string(argv[4]) == "ours";
  if (fs::is_directory(arg)) {
    tree = fs::absolute(arg);
  } else {
    tree = root / "corpus";
    hz::bench::make_mixed_corpus(tree, std::strtoull(arg.c_str(), nullptr, 10) << 20);
  }
  fs::create_directories(root);
  std::uint64_t files = 0, bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    ++files;
    bytes += e.file_size();
  }
  std::printf("tree %s: %llu files, %.1f MB; best of %d runs; ratios ours / peer\n", tree.c_str(),
              static_cast<unsigned long long>(files), bytes / 1e6, g_runs);

  const fs::path ours_tar = root / "ours.tar", peer_tar = root / "peer.tar";
  const fs::path ours_zst = root / "ours.tar.zst", peer_zst = root / "peer.tar.zst";
  const std::string tar_c = "tar -cf - -C " + q(tree.parent_path()) + " " + q(tree.filename());
  auto rm = [](const fs::path& p) { return [p] { fs::remove_all(p); }; };

  // The peer's archives are made even when only an extraction runs.
  const auto make_peer_tar = [&] { hz::bench::shell(tar_c + " > " + q(peer_tar)); };
  const auto make_peer_zst = [&] { hz::bench::shell(tar_c + " | zstd -q -T0 -7 > " + q(peer_zst)); };
  if (wanted("create-tar")) {
    double a = best_of(rm(ours_tar), [&] { create_ours(tree, ours_tar, hz::ArchiveFormat::Tar); });
    double b = ours_only ? 1 : best_of(rm(peer_tar), make_peer_tar);
    row("create tar", a, size_of(ours_tar), "tar -cf", b, size_of(peer_tar));
  }
  if (wanted("create-zst")) {
    double a = best_of(rm(ours_zst), [&] { create_ours(tree, ours_zst, hz::ArchiveFormat::TarZst); });
    double b = ours_only ? 1 : best_of(rm(peer_zst), make_peer_zst);
    row("create tar.zst L5", a, size_of(ours_zst), "tar -cf - | zstd -T0 -7", b, size_of(peer_zst));
  }
  if (!fs::exists(peer_tar)) make_peer_tar();
  if (!fs::exists(peer_zst)) make_peer_zst();

  const fs::path out = root / "out";
  auto fresh = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
  };
  if (wanted("extract-tar")) {
    double a = best_of(fresh, [&] { extract_ours(peer_tar, out); });
    double b = ours_only ? 1 : best_of(fresh, [&] { hz::bench::shell("tar -xf " + q(peer_tar) + " -C " + q(out)); });
    row("extract tar", a, 0, "tar -xf", b, 0);
  }
  if (wanted("extract-zst")) {
    double a = best_of(fresh, [&] { extract_ours(peer_zst, out); });
    double b =
        ours_only ? 1
                  : best_of(fresh, [&] { hz::bench::shell("zstd -dcq " + q(peer_zst) + " | tar -xf - -C " + q(out)); });
    row("extract tar.zst", a, 0, "zstd -dc | tar -xf -", b, 0);
  }

  fs::remove_all(root);
  return 0;
}
