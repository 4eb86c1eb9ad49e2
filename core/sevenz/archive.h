// The 7z reader.
//
//   FileReader file = ...;                       // any SeekableReader; a part
//   auto archive = Archive::open(file, "pw");    // set reads as one input
//   if (!archive) ... archive.error().text() ...
//   for (const Entry& e : archive->entries()) ... e.name, e.size, e.is_dir ...
//
//   // Every entry, block by block, then the entries without data:
//   archive->run(file, [&](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
//     auto copied = copy_stream(data, sink);
//     if (!copied) return unexpected(SevenZError::io_failure(copied.error(), e.name));
//     return RunAnswer::Continue;       // or RunAnswer::AbandonBlock
//   });
//
//   // One entry into memory, by its stored name:
//   auto bytes = archive->read_entry_data(file, "docs/a.txt");
//
// Packed streams are read straight from the input given to run() and
// read_entry_data() (seeking it as needed), so a CountingRead passed there
// counts every packed byte and its cancel flag stops the decoders between
// two reads; the cancel failure reaches the callback's reader unchanged.
// The password is kept for the data of AES blocks; the empty password means
// none (PasswordRequired when such a block is decoded). A data reader fails
// with InvalidData "ChecksumVerificationFailed" as the entry's last bytes
// pass when they do not match the stored CRC. Counts and sizes read from
// the headers are checked against the input's size, and dictionaries,
// models and the decoded header against `Limits`, before anything is
// allocated for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

struct AesKeyCache;

struct Coder {
  std::vector<std::uint8_t> method;  // method id bytes as stored
  std::vector<std::uint8_t> props;
  std::uint32_t num_in = 1;   // streams the coder reads (the packed side)
  std::uint32_t num_out = 1;  // streams it produces
};

struct BindPair {
  std::uint32_t in_index = 0;   // a coder input of the block...
  std::uint32_t out_index = 0;  // ...fed by this coder output
};

struct PackStream {
  std::uint64_t offset = 0;  // from the start of the input
  std::uint64_t size = 0;
};

// A data block ("folder"): coders joined by bind pairs over packed streams.
struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<std::uint32_t> packed_inputs;  // coder input fed by each packed stream
  std::vector<PackStream> packs;             // one per packed input, same order
  std::vector<std::uint64_t> out_sizes;      // one per coder output
  std::uint32_t main_out = 0;                // the output no bind pair consumes
  std::optional<std::uint32_t> crc;          // of the main output
  std::uint64_t num_entries = 1;             // entries whose data lie in the block

  std::uint64_t unpack_size() const { return out_sizes.empty() ? 0 : out_sizes[main_out]; }
  std::uint64_t packed_size() const;
  bool uses_aes() const;
};

struct Entry {
  std::string name;  // UTF-8, converted from the stored UTF-16LE
  std::uint64_t size = 0;
  // The block's packed size on the first entry of each block, else 0.
  std::uint64_t compressed_size = 0;
  bool is_dir = false;
  bool has_stream = false;     // holds data in some block
  bool is_empty_file = false;  // no data, and a file rather than a folder
  bool is_anti = false;
  std::optional<std::uint32_t> crc;
  // Times as stored: 100-nanosecond ticks since 1601-01-01 UTC.
  std::optional<std::uint64_t> ctime, atime, mtime;
  std::optional<std::uint32_t> attributes;
  std::optional<std::size_t> folder;  // block of the data, when has_stream
  std::uint64_t folder_offset = 0;    // where the data start in the block's output
};

// Seconds since 1970 of a stored time (negative before 1970).
std::int64_t filetime_to_unix(std::uint64_t ticks);

enum class RunAnswer : std::uint8_t { Continue, AbandonBlock };
using EntryCallback = std::function<SevenZResult<RunAnswer>(const Entry&, Reader& data)>;

struct Limits {
  std::uint64_t max_memory = std::uint64_t{2} << 30;       // one coder's dictionary or model
  std::uint64_t max_header_size = std::uint64_t{1} << 30;  // decoded header
  unsigned threads = 0;  // the most a decoder decodes on (0: one per processor; 1: none ahead)
};

class Archive {
 public:
  // Reads the signature header and the (possibly packed and encrypted)
  // header. Only the input's headers are read.
  static SevenZResult<Archive> open(SeekableReader& input, std::string_view password, Limits limits = {});

  const std::vector<Folder>& folders() const { return folders_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Some block holds the data of more than one entry.
  bool solid() const;
  // Some coder of some block is AES-256.
  bool uses_aes() const;

  // Calls `on_entry` for every entry: block by block and within a block in
  // stored order, then the entries without data. The reader given with an
  // entry yields its data and fails at its end when the CRC does not match.
  // Data the callback leaves unread are decoded and checked before the next
  // entry. The callback's error ends the run and is returned as it is.
  SevenZResult<void> run(SeekableReader& input, const EntryCallback& on_entry) const;

  // The whole data of the first entry with this stored name. Only the
  // wanted entry's bytes are kept; entries before it in its block are
  // decoded and dropped.
  SevenZResult<std::vector<std::uint8_t>> read_entry_data(SeekableReader& input, std::string_view name) const;
  // The same, written into out as it is decoded.
  SevenZResult<void> read_entry_to(SeekableReader& input, std::string_view name, Writer& out) const;

 private:
  friend class EntryWalk;
  Archive() = default;

  std::vector<Folder> folders_;
  std::vector<Entry> entries_;
  std::string password_;
  Limits limits_;
  std::shared_ptr<AesKeyCache> keys_;
};

}  // namespace hz::sevenz
