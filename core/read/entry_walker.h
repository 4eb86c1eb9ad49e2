// One entry walker per format: the four read operations (listing, preview,
// extraction, test) are written once over it.
//
//   auto walker = HZ_TRY(open_walker(std::move(source)));
//   for (;;) {
//     const WalkEntry* e = HZ_TRY(walker->next());  // null at the end
//     if (!e) break;
//     HZ_TRY(walker->open());                       // the entry's data, made ready
//     HZ_TRY(walker->read(sink));                   // or write_file(), or skip()
//   }
//
// What a failure does to the walk is the format's FailureRules
// (read/failure_rules.h); the walker tells what those rules read beyond a
// failure's kind (failure_facts). The 7z reader's AES rule, which depends on
// what was decoded so far, stays a walker hook (own_entry_rule,
// own_walk_rule).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "io/progress.h"
#include "io/stream.h"
#include "read/failure_rules.h"
#include "records.h"

namespace hz {

enum class WalkMode : std::uint8_t { List, Preview, Extract, Test };

struct WalkEntry {
  std::string name;                   // as stored, in UTF-8
  std::string label;                  // what a failure of this entry is recorded under
  std::optional<std::uint64_t> size;  // decoded size, where the archive declares one
  std::uint64_t packed = 0;
  bool is_dir = false;
  bool encrypted = false;
  // The name was made from the archive's own file name (single-file
  // archives): the entry is always selected and lands at dest/name.
  bool made_name = false;
};

// An io outcome as an archive outcome.
inline ArchiveResult<void> io_outcome(IoResult<void> r) {
  if (!r) return unexpected(error_from_io(std::move(r).error()));
  return {};
}

class EntryWalker {
 public:
  virtual ~EntryWalker() = default;

  // The next entry, or null at the end of the archive. The pointer lives
  // until the next call.
  virtual ArchiveResult<const WalkEntry*> next() = 0;
  // Makes the current entry's data ready to read (may update its size).
  virtual ArchiveResult<void> open() { return {}; }
  // Writes the current entry's decoded bytes into out, looking at the
  // cancel flag before every read.
  virtual ArchiveResult<void> read(Writer& out) = 0;
  // Passes over the current entry's data.
  virtual ArchiveResult<void> skip() = 0;
  // Writes the current entry as the file `target`, which lies inside the
  // source's destination (missing folders on the way are made).
  virtual ArchiveResult<void> write_file(const std::filesystem::path& target) = 0;

  // Some data block holds more than one entry (after the walk).
  virtual bool solid() const { return false; }

  // A failure of the current entry, before the format's rules see it: may
  // change it, and answers whether it ends the call.
  virtual bool own_entry_rule(ArchiveError&) { return false; }
  // A failure of the walk, before the format's rules see it: may change it.
  virtual void own_walk_rule(ArchiveError&) {}

  FailureFacts failure_facts() const { return {io_failure_ ? &*io_failure_ : nullptr, opening_failed_, last_label_}; }

 protected:
  // Converts an io outcome and remembers the io failure itself, for formats
  // whose rules look at the failure as it came (its kind and its own text),
  // not at what the conversion makes of its words.
  ArchiveError io_failed(IoError f) {
    io_failure_ = f;
    return error_from_io(std::move(f));
  }
  ArchiveResult<void> io_step(IoResult<void> r) {
    if (!r) return unexpected(io_failed(std::move(r).error()));
    return {};
  }
  std::optional<IoError> io_failure_;     // of the current entry, or of next()
  bool opening_failed_ = false;           // the archive's index or header could not be read
  std::string last_label_ = "(archive)";  // of the entry whose header was read last
};

// Everything a walker is opened from.
struct WalkSource {
  std::filesystem::path path;
  ArchiveFormat format = ArchiveFormat::Zip;
  WalkMode mode = WalkMode::List;
  // The archive's bytes (through a CountingRead during extraction and test).
  std::unique_ptr<SeekableReader> input;
  std::filesystem::path dest;           // where extraction writes
  std::uint64_t size = 0;               // of the archive, in bytes
  std::optional<std::string> password;  // only when not empty
  ProgressRef progress;
};

// The threads a walker's decoders may decode on (0: one per processor). A
// preview decodes on the calling thread alone: its limit bounds what it may
// hold, and decoders running ahead would hold more than that.
inline unsigned decoder_threads(WalkMode mode) { return mode == WalkMode::Preview ? 1 : 0; }

// The walker of the source's format (the one place that looks at it).
ArchiveResult<std::unique_ptr<EntryWalker>> open_walker(WalkSource source);

// One per format.
ArchiveResult<std::unique_ptr<EntryWalker>> open_zip_walker(WalkSource& source);
ArchiveResult<std::unique_ptr<EntryWalker>> open_7z_walker(WalkSource& source);
ArchiveResult<std::unique_ptr<EntryWalker>> open_rar_walker(WalkSource& source);
ArchiveResult<std::unique_ptr<EntryWalker>> open_tar_walker(WalkSource& source);
ArchiveResult<std::unique_ptr<EntryWalker>> open_stream_walker(WalkSource& source);

// Copies reader into out until the data end, looking at the cancel flag
// before every read; interrupted reads are retried, nothing else is.
IoResult<void> copy_checked(Reader& reader, Writer& out, const Progress& progress);

// Reads to the end and discards, looking at the cancel flag before each read.
IoResult<void> discard_all(Reader& reader, const Progress& progress);

// A sink that keeps at most `limit` bytes plus one: holding more than the
// limit means the data go on. Memory peaks near the size of what is kept,
// never at twice it.
class BoundedSink final : public Writer {
 public:
  explicit BoundedSink(std::uint64_t limit);
  ~BoundedSink() override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  bool over_limit() const { return total_ > limit_; }
  // The bytes, joined into one buffer of the exact size.
  std::vector<std::uint8_t> take();

 private:
  struct Piece;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::vector<Piece> pieces_;
};

}  // namespace hz
