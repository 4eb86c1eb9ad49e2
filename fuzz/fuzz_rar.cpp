// The RAR layer. It opens archives by path, so each input is written to a
// file of its own in the temporary folder; the file is listed, then
// processed: every entry read into memory or tested in turn. The walks
// with a password take the decryption path (keys, encrypted headers, the
// clear stream libarchive reads): "password" is the password of the
// encrypted RAR 4 and RAR 5 test fixtures the seeds come from.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_common.h"
#include "rar/rar_archive.h"

namespace {

void walk(const std::filesystem::path& path, hz::rar::RarOpenMode mode, const std::optional<std::string>& password) {
  auto arc = hz::rar::RarArchive::open(path, mode, password);
  if (!arc) return;
  (void)arc->flags();
  for (int n = 0; n < 10000; ++n) {
    auto h = arc->read_header();
    if (!h || !*h) break;
    if (mode == hz::rar::RarOpenMode::List) continue;
    bool ok = n % 3 == 0 ? bool(arc->read_to_memory()) : n % 3 == 1 ? bool(arc->test()) : bool(arc->skip());
    if (!ok) break;
  }
  arc->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fixed name per process: the volume logic looks for names like
  // "x.part2.rar" beside it, and those never exist here.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("hz-fuzz-rar-" + std::to_string(getpid()) + ".rar");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  walk(path, hz::rar::RarOpenMode::List, std::nullopt);
  walk(path, hz::rar::RarOpenMode::Process, std::nullopt);
  walk(path, hz::rar::RarOpenMode::List, std::string("password"));
  walk(path, hz::rar::RarOpenMode::Process, std::string("password"));
  std::filesystem::remove(path);
  return 0;
}
