// Reading tar archives (ustar, GNU, pax, v7) from a decoded byte stream.
//
// Usage:
//   TarReader tar(std::move(decoded));          // any Reader: a decoder, a file
//   for (;;) {
//     const TarEntry* e = HZ_TRY(tar.next());    // passes over unread data
//     if (!e) break;                             // end-of-archive marker
//     if (e->kind == TarEntryKind::File) HZ_TRY(read_to_end(tar, bytes));  // the entry's data
//     // or: HZ_TRY(tar.unpack(dest_root, target, progress));
//   }
//
// After the end-of-archive marker the reader gives the rest of its input
// (padding and whatever follows): reading that to its end lets a compressed
// stream check its own end (the gzip CRC and length, the xz index, the zstd
// checksum).
//
// Long names and pax or GNU extended headers are folded into the entry they
// describe; a GNU sparse entry has its real size and reads with its holes
// filled. A failure of the input (the cancel failure included) ends the
// reader: that call and every later one answer the same io failure,
// unchanged. Damage reads as an io failure of kind InvalidData.
//
// The input is read on a thread of the reader's own, at most 1 MiB ahead of
// what the reader has used (see read_ahead.h), from the first next() on; the
// input must not be used by anyone else while the reader lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"
#include "tar/read_ahead.h"

struct archive;

namespace hz {

// Devices, FIFOs and sockets are special files: listed and tested like any
// entry, never made on disk.
enum class TarEntryKind : std::uint8_t {
  File,
  Directory,
  Symlink,
  Hardlink,
  CharDevice,
  BlockDevice,
  Fifo,
  Socket,
  Other
};

struct TarEntry {
  std::string path;                   // the stored path bytes (a folder's may end in "/")
  std::optional<std::uint64_t> size;  // the header's size; none when it cannot be read
  TarEntryKind kind = TarEntryKind::File;
  std::string link_target;            // symbolic link text, or the archive path a hard link names
  std::optional<std::int64_t> mtime;  // seconds since 1970
  std::uint32_t mode = 0;             // permission bits
};

// The reader is also the Reader of the current entry's data (0 at its end).
class TarReader final : public Reader {
 public:
  explicit TarReader(std::unique_ptr<Reader> input);
  ~TarReader() override;
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, or null after the end-of-archive marker (or at the end of
  // the data on an entry boundary). The pointer lives until the next call.
  IoResult<const TarEntry*> next();
  // The current entry's data; after next() answered null, the rest of the
  // input.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  // Passes over the rest of the current entry's data.
  IoResult<void> skip_data();

  // Writes the current entry at `target`, which must lie inside `dest_root`:
  // a file with its data, permission bits (under the umask) and modification
  // time; a folder; a symbolic or hard link as a link. Missing folders
  // between dest_root and target are created. Refused, as a failure: a
  // special file (device, FIFO, socket); a path
  // that passes through a symbolic link below dest_root, a symbolic link
  // whose text is absolute or climbs out of dest_root, a hard link to a path
  // outside dest_root. An existing file or link at target is replaced, never
  // written through. Failures read "failed to unpack `<path>` into
  // `<target>`: <reason>"; the cancel failure passes unchanged. The copy
  // looks at the cancel flag before every read; the holes of a sparse entry
  // are left as holes (they read as zeros). A partly written file stays.
  IoResult<void> unpack(const std::filesystem::path& dest_root, const std::filesystem::path& target,
                        const Progress& progress);

  // Called from libarchive's read callback.
  long fill(const void** out);

 private:
  IoError failure(int code);
  IoResult<std::size_t> read_after_end(std::span<std::uint8_t> buf);
  IoResult<void> ensure_open();
  bool empty_input() const;
  // The current entry's data into an open file.
  IoResult<void> copy_data_to(int fd, const Progress& progress);

  // The folder of the last file unpacked, checked and held open.
  struct ParentDir {
    std::string path;
    int fd = -1;
    ParentDir() = default;
    ParentDir(const ParentDir&) = delete;
    ParentDir& operator=(const ParentDir&) = delete;
    ~ParentDir();
    void keep(std::string new_path, int new_fd);
  };

  ReadAhead input_;  // decoded (or read) a few pieces ahead, on a thread of its own
  struct ::archive* ar_ = nullptr;
  bool opened_ = false;
  bool at_end_ = false;
  std::uint64_t delivered_ = 0;         // bytes handed to libarchive
  std::optional<IoError> input_error_;  // what the input answered, kept as it was
  std::optional<IoError> failed_;       // the failure that ended the reader
  TarEntry entry_;
  ParentDir parent_;
};

}  // namespace hz
