// Decoding and extracting a large mixed ZIP archive (256 MiB of input by
// default, or the MiB given as the first argument: text, incompressible
// data, many small files; deflate as zip writes it): our reader beside 7zz
// and unzip.
#include <cstdio>

#include "bench_util.h"
#include "io/file.h"
#include "zip/zip_reader.h"

using namespace hz;
using namespace hz::bench;
namespace fs = std::filesystem;

namespace {

// Writes exactly `size` bytes to path from a linear congruential sequence started from `seed`.
// Text mode appends whole words picked by bits 24 to 26 of each step, so it can overshoot and is
// cut back at the end; otherwise each step gives one byte, its top eight bits, which deflate
// cannot shrink.
void fill(const fs::path& path, std::size_t size, bool text, std::uint32_t seed) {
  std::string data;
  data.reserve(size);
  std::uint32_t x = seed * 2654435761u + 1;
  static const char* words[] = {"archive ", "entry ", "stream ", "data ", "block ", "folder ", "name\n", "zip "};
  while (data.size() < size) {
    x = x * 1664525u + 1013904223u;
    if (text) {
      data += words[(x >> 24) & 7];
    } else {
      data.push_back(char(x >> 24));
    }
  }
  data.resize(size);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Our extraction: every entry decoded (and checked), written to a file when
// `to` is given, else dropped.
bool extract(const fs::path& archive, const fs::path* to) {
  auto file = FileReader::open(archive);
  if (!file) return false;
  auto zip = zip::ZipArchive::open(**file);
  if (!zip) return false;
  // Entries are taken in archive order; the first entry that cannot be opened or copied ends the
  // whole extraction with false.
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const auto& e = zip->entry(i);
    if (e.is_dir()) {
      if (to) fs::create_directories(*to / e.name);
      continue;
    }
    auto data = zip->open_entry(i);
    if (!data) return false;
    if (to) {
      fs::path target = *to / e.name;
      fs::create_directories(target.parent_path());
      auto out = FileWriter::create(target);
      if (!out || !copy_stream(**data, **out, 256 * 1024)) return false;
    } else {
      // Without a target the bytes still pass through copy_stream into a sink that drops them, so
      // decoding is timed without disk writes.
      NullWriter sink;
      if (!copy_stream(**data, sink, 256 * 1024)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0, and bigs below is still at least 2.
  int mib = argc > 1 ? std::atoi(argv[1]) : 256;
  Scratch dir;
  fs::path tree = dir.path / "tree";
  fs::create_directories(tree / "small");
  std::size_t big = 4u << 20;
  // One 4 MiB file per 4 MiB asked for: the default 256 gives 64 files, those at index 0, 3, 6 and
  // so on random .bin and the rest .txt. The 3000 small text files of 2000 to 4999 bytes add
  // 10,498,500 bytes more.
  int bigs = std::max(2, mib / 4);
  for (int i = 0; i < bigs; ++i)
    fill(tree / ("big" + std::to_string(i) + (i % 3 ? ".txt" : ".bin")), big, i % 3 != 0, i);
  for (int i = 0; i < 3000; ++i) fill(tree / "small" / ("s" + std::to_string(i) + ".txt"), 2000 + i, true, i + 100);
  fs::path archive = dir.path / "mixed.zip";
  // Running zip from inside the tree keeps the stored names relative to it.
  shell("cd " + quote(tree) + " && zip -q -r " + quote(archive) + " .");
  std::printf("archive: %.1f MiB\n", double(fs::file_size(archive)) / (1 << 20));

  bool ok = true;
  // Once a run fails, ok stays false, later runs skip extraction, and main returns 1.
  double ours = best_of(3, [&] { ok = ok && extract(archive, nullptr); });
  std::vector<std::pair<std::string, double>> peers;
  if (have("7zz"))
    peers.push_back({"7zz", best_of(3, [&] { shell("7zz t -mmt=1 " + quote(archive) + " >/dev/null"); })});
  if (have("unzip"))
    peers.push_back({"unzip", best_of(3, [&] { shell("unzip -tq " + quote(archive) + " >/dev/null"); })});
  report("decode (test)", ours, peers);

  fs::path out = dir.path / "out";
  // Each timed run starts from an empty output folder, so no run finds files left by an earlier
  // one.
  auto clean = [&] { fs::remove_all(out); };
  double ours_x = best_of(2, [&] {
    clean();
    ok = ok && extract(archive, &out);
  });
  peers.clear();
  if (have("7zz"))
    peers.push_back({"7zz", best_of(2, [&] {
                       clean();
                       shell("7zz x -mmt=1 -y -o" + quote(out) + " " + quote(archive) + " >/dev/null");
                     })});
  if (have("unzip"))
    peers.push_back({"unzip", best_of(2, [&] {
                       clean();
                       shell("unzip -qo " + quote(archive) + " -d " + quote(out));
                     })});
  report("extract", ours_x, peers);
  if (!ok) std::printf("our extraction FAILED\n");
  return ok ? 0 : 1;
}
