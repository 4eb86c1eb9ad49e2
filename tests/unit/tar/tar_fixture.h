// Small tar archives built in memory for the tests, with libarchive's own
// writer so that any entry can be made (links out of the tree included).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/stream.h"
#include "piece_reader.h"
#include "tar/tar_reader.h"

namespace hz::test {

struct FixtureEntry {
  std::string path;
  char type = 'f';      // f file, d folder, l symbolic link, h hard link
  std::string content;  // a file's data, or a link's target
  std::int64_t mtime = 1600000000;
  unsigned mode = 0644;
};

inline la_ssize_t fixture_write(struct archive*, void* out, const void* data, size_t n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(out);
  v->insert(v->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
  return static_cast<la_ssize_t>(n);
}

inline std::vector<std::uint8_t> make_tar(const std::vector<FixtureEntry>& entries,
                                          int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  archive_write_set_format(a, format);
  archive_write_set_bytes_per_block(a, 512);
  archive_write_open(a, &out, nullptr, fixture_write, nullptr);
  for (const auto& f : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, f.path.c_str());
    archive_entry_set_mtime(e, f.mtime, 0);
    archive_entry_set_perm(e, f.mode);
    if (f.type == 'f') {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(f.content.size()));
    } else if (f.type == 'd') {
      archive_entry_set_filetype(e, AE_IFDIR);
    } else if (f.type == 'l') {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_copy_symlink(e, f.content.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_copy_hardlink(e, f.content.c_str());
    }
    archive_write_header(a, e);
    if (f.type == 'f') archive_write_data(a, f.content.data(), f.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

struct ReadEntry {
  TarEntry entry;
  std::string data;
};

// Every entry with its data, or the failure that ended the walk.
inline IoResult<std::vector<ReadEntry>> read_all(TarReader& tar) {
  std::vector<ReadEntry> all;
  for (;;) {
    const TarEntry* e = HZ_TRY(tar.next());
    if (!e) return all;
    ReadEntry r{*e, {}};
    std::vector<std::uint8_t> bytes;
    HZ_TRY(read_to_end(tar, bytes));
    r.data.assign(bytes.begin(), bytes.end());
    all.push_back(std::move(r));
  }
}

inline IoResult<std::vector<ReadEntry>> read_all(std::vector<std::uint8_t> bytes, std::size_t piece = SIZE_MAX) {
  TarReader tar(std::make_unique<PieceReader>(std::move(bytes), piece));
  return read_all(tar);
}

}  // namespace hz::test
