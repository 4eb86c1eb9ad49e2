// Listing a ZIP archive of 100,000 entries: our reader (central directory
// plus every local header, as a listing does) beside 7zz and unzip.
#include <cstdio>

#include "bench_util.h"
#include "io/buffered.h"
#include "io/file.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

using namespace hz;
using namespace hz::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  Scratch dir;
  fs::path archive = dir.path / "many.zip";
  {
    auto file = FileWriter::create(archive);
    if (!file) return 1;
    BufferedWriter out(std::move(*file), 1 << 20);
    zip::ZipWriter w(out);
    zip::FileOptions opt;
    std::string body = "small file body\n";
    for (int i = 0; i < count; ++i) {
      // A directory entry opens every run of 1000 files, so the default count gives 100 folders
      // and 100,100 entries.
      if (i % 1000 == 0) (void)w.add_directory("folder" + std::to_string(i / 1000));
      (void)w.start_file("folder" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt", opt);
      (void)w.write(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    }
    // The results of the adds are ignored; only finish or the final flush failing stops the
    // benchmark with 1.
    if (!w.finish() || !out.flush()) return 1;
  }

  std::uint64_t listed = 0;
  double ours = best_of(3, [&] {
    // Each run opens the archive anew, so reading the central directory is part of the time.
    auto file = FileReader::open(archive);
    auto zip = zip::ZipArchive::open(**file);
    if (!zip) {
      std::fprintf(stderr, "%s\n", zip.error().text().c_str());
      return;
    }
    listed = 0;
    for (std::size_t i = 0; i < zip->size(); ++i)
      if (zip->data_offset(i)) listed += zip->entry(i).name.size() + zip->entry(i).size();
  });
  std::vector<std::pair<std::string, double>> peers;
  if (have("7zz")) peers.push_back({"7zz", best_of(3, [&] { shell("7zz l " + quote(archive) + " >/dev/null"); })});
  if (have("unzip"))
    peers.push_back({"unzip", best_of(3, [&] { shell("unzip -l " + quote(archive) + " >/dev/null"); })});
  std::printf("entries: %d (checksum %llu)\n", count, static_cast<unsigned long long>(listed));
  report("list", ours, peers);
  return 0;
}
