// The RAR layer: UnRAR's operations (open, read the next header, skip,
// test, extract to a file, read into memory, close) over the archive's own
// block headers, with our RAR 2.9 decoder or libarchive decompressing entry
// data.
//
// Usage, as listing, preview, extraction and test call it:
//
//   auto arc = rar::RarArchive::open(path, rar::RarOpenMode::Process, password);
//   if (!arc) return unexpected(rar::rar_error(arc.error()));
//   bool solid = arc->flags() & rar::kRarArchiveSolid;
//   for (;;) {
//     auto h = arc->read_header();
//     if (!h) return unexpected(rar::rar_error(h.error()));  // stage ReadHeader
//     if (!*h) break;                                         // end of the archive
//     const rar::RarHeader& e = **h;  // name, flags (0x04 encrypted, 0x20 folder), unpacked_size
//     auto r = wanted(e) ? arc->extract_to(target, &progress) : arc->skip();
//     if (!r) return unexpected(rar::rar_error(r.error()));  // stage Process
//   }
//
// List mode reads headers only (read_header moves past each entry by
// itself); Process mode also decodes. Every failure is UnRAR's result code
// (10 to 24) with the stage of the call; convert it with rar_error, never
// with error_from_rar directly, since a cancel carries more than the code.
// Encryption (RAR 3.x AES-128 and RAR 5 AES-256, of data and of headers):
//   - encrypted headers or data without a password: code 22 (NeedPassword);
//   - a wrong password: code 24, at open for encrypted headers, before any
//     data is read where RAR 5 stores a check value. RAR 4 has none: an
//     encrypted file that fails its check before any encrypted file of the
//     handle has checked good answers 24 too;
//   - an encryption this reader does not know (RAR 2.0 and older ciphers):
//     code 14;
//   - a RAR 4 entry packed with a RAR 2.x method that continues a solid
//     stream: code 14 (Unsupported). RAR 3.x/4.x entries (unpack version
//     2.9) are decoded by our own decoder, solid ones included.
// What the headers say libarchive cannot take (rar_library_limits.h) is
// code 14 before libarchive sees the entry; its failures after that are
// coded by its return value and errno (code_from_library), never its words.
// Damaged data (a CRC-32 or size mismatch, a decoder failure) is code 12 at
// stage Process ("File CRC error"); a volume that is missing when an entry
// runs into it is code 15 at stage Process ("Could not open next volume").
// A header walk that reaches a missing volume ends there, as if the archive
// ended, so a partial set lists what it holds. A set opened at a later
// volume whose first volume is not there lists the entries that start in
// the volumes it has, and answers code 15 for their data.
//
// After a failed skip, test, extract or read the handle may be spent: when
// the failure left it unable to find the next header, every later call
// answers that same failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/progress.h"
#include "rar/rar_error.h"
#include "records.h"
#include "result.h"

namespace hz::rar {

enum class RarOpenMode : std::uint8_t { List, Process };

// Archive flags as UnRAR answers them at open.
inline constexpr std::uint32_t kRarArchiveVolume = 0x0001;
inline constexpr std::uint32_t kRarArchiveComment = 0x0002;
inline constexpr std::uint32_t kRarArchiveLocked = 0x0004;
inline constexpr std::uint32_t kRarArchiveSolid = 0x0008;
inline constexpr std::uint32_t kRarArchiveNewNumbering = 0x0010;
inline constexpr std::uint32_t kRarArchiveSigned = 0x0020;
inline constexpr std::uint32_t kRarArchiveRecovery = 0x0040;
inline constexpr std::uint32_t kRarArchiveEncryptedHeaders = 0x0080;
inline constexpr std::uint32_t kRarArchiveFirstVolume = 0x0100;

// File-header flags as UnRAR answers them.
inline constexpr std::uint32_t kRarFileSplitBefore = 0x01;
inline constexpr std::uint32_t kRarFileSplitAfter = 0x02;
inline constexpr std::uint32_t kRarFileEncrypted = 0x04;
inline constexpr std::uint32_t kRarFileSolid = 0x10;
inline constexpr std::uint32_t kRarFileDirectory = 0x20;

struct RarHeader {
  std::string name;  // "/" between folders; UTF-8 unless a legacy header stored other bytes
  std::uint32_t flags = 0;
  std::uint64_t unpacked_size = 0;
  bool is_dir() const { return flags & kRarFileDirectory; }
  bool encrypted() const { return flags & kRarFileEncrypted; }
};

class RarArchive {
 public:
  // Opens the archive at path (a plain archive, a self-extracting one, or any
  // volume of a set: a later volume opens the set from its first volume when
  // that is there). An empty password counts as none.
  static RarResult<RarArchive> open(const std::filesystem::path& path, RarOpenMode mode,
                                    const std::optional<std::string>& password);

  RarArchive(RarArchive&&) noexcept;
  RarArchive& operator=(RarArchive&&) noexcept;
  ~RarArchive();

  // kRarArchive* bits.
  std::uint32_t flags() const;

  // The next file's header, or nothing at the end of the archive. Moves past
  // the current file first when it was not skipped or processed.
  RarResult<std::optional<RarHeader>> read_header();

  // Moves past the current file's data (through every volume it spans).
  RarResult<void> skip();

  // Decodes the current file and checks it, writing nothing. `watch` (may
  // be null) is polled for its cancel flag between blocks of data.
  RarResult<void> test(const Progress* watch = nullptr);

  // Writes the current file to `target`, replacing what is there (a folder
  // entry creates the folder). A link entry is written as a plain file that
  // holds the link's target; a hard link or file copy copies the file this
  // handle extracted for its target, or fails with code 23. On a failure the
  // partly written file is removed.
  RarResult<void> extract_to(const std::filesystem::path& target, const Progress* watch = nullptr);

  // The current file's data into out (a link's target text for a link).
  RarResult<void> read_to(Writer& out, const Progress* watch = nullptr);

  // The current file's data in memory (a link's target text for a link).
  RarResult<std::vector<std::uint8_t>> read_to_memory(const Progress* watch = nullptr);

  // Releases the files and the decoder; the handle answers nothing after.
  void close();

 private:
  struct State;
  explicit RarArchive(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace hz::rar
