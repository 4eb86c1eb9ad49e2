// The 7z branch of archive creation: the compression settings it derives from
// the options and the input, the solid blocks, and the writing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "io/buffered.h"
#include "io/progress.h"
#include "records.h"
#include "sevenz/writer.h"
#include "write/source_entry.h"

namespace hz {

// What one archive is written with.
struct SevenZPlan {
  std::uint32_t level = 1;    // 1..9
  std::uint32_t preset = 1;   // xz preset of the level
  std::uint32_t cap = 16;     // most workers the level allows
  std::uint32_t threads = 1;  // requested threads
  std::uint32_t workers = 1;  // the capped worker count
  std::uint64_t input_total = 0;
  std::uint64_t chunk = 0;        // before the dictionary minimum
  bool multi_threaded = false;    // else one worker and no pieces
  std::uint64_t coder_chunk = 0;  // piece size given to the coder (0 when single-threaded)
  std::uint64_t block_size = 0;   // solid block limit in bytes
  bool encrypt = false;           // a password is given
  bool encrypt_names = false;     // and the header is encrypted too
  // What the pieces under way may take together (0: no limit); fewer
  // workers run where it is short, with the same pieces and bytes.
  std::uint64_t memory_budget = 0;

  sevenz::WriterCoders coders(const CompressOptions& options) const;
};

// The memory budget of 7z creation: a quarter of the physical memory (none
// when that cannot be had), as liblzma's own threaded coders assume.
std::uint64_t default_7z_memory_budget();
// For tests: replaces the budget of every later 7z creation in the process
// (0: no limit); none goes back to the default. The program never calls it.
void override_7z_memory_budget(std::optional<std::uint64_t> bytes);

// The value of the chunk variable in MiB: digits only, after at most one
// leading "+", fitting in 64 bits; anything else counts as unset.
std::optional<std::uint64_t> parse_chunk_mb(std::string_view text);

// The settings for the options, the sum of the entries' sizes, the processor
// count (none when it cannot be had) and the chunk variable (none when unset).
SevenZPlan plan_7z(const CompressOptions& options, std::uint64_t input_total, std::optional<unsigned> processors,
                   std::optional<std::string_view> chunk_env);

// The solid blocks of the file entries (folders are skipped), as indices
// into `entries`: files in entry order, each block at most `block_size` bytes
// by walked size, a larger file alone in its block.
std::vector<std::vector<std::size_t>> plan_7z_blocks(const SourceList& entries, std::uint64_t block_size);

// Writes the files of `batch` as one solid block. Each file is opened at its
// first read, through a 1 MiB buffer, and read in 4 KiB pieces that check the
// cancel flag and add to `done`. The current item is the batch's first name
// while the block is written. The batch is left empty.
ArchiveResult<void> push_7z_entry(sevenz::SevenZWriter& writer, const ProgressRef& progress, SourceList& batch);

// The 7z branch of archive creation.
//
//   BufferedWriter out(std::move(file_writer), 1 << 20);  // the working file
//   progress->set_total(sum of the entries' sizes);
//   auto done = write_7z_archive(entries, options, progress, out);
//   // then rename or delete the working file
//
// `entries` are the walked entries in walk order; folders are written first,
// then the files in solid blocks. `out` must be a BufferedWriter directly over
// the working file's FileWriter, positioned where the archive starts: the
// start header is written there last, through the FileWriter. `out` is
// flushed on success. Reads DORVO_CHUNK_MB. A cancel is also seen while the
// pieces of a block are still being compressed and before the header.
ArchiveResult<void> write_7z_archive(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, BufferedWriter& out);

}  // namespace hz
