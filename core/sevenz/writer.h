// The 7z writer: folder entries without data, solid blocks of files read from
// their readers, and at the end the header (LZMA-compressed, AES-encrypted
// when the names are hidden) and the start header.
//
//   auto w = SevenZWriter::open(out, patch_start);     // reserves 32 bytes
//   w->set_coders({.lzma2 = {...}, .password = "pw", .encrypt_header = true});
//   w->push_entry(entry_from_path(dir, "docs", true));  // no data
//   std::vector<BlockItem> block = ...;                 // entry + reader each
//   w->push_block(block);                               // one folder
//   w->finish();                                        // header, start header
//
// `patch_start` receives the 32-byte start header once everything else has
// been written and flushed, and must put it at the archive's first byte.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/lzma2_mt.h"
#include "io/stream.h"
#include "sevenz/header_writer.h"
#include "sevenz/sevenz_error.h"
#include "sevenz/writer_aes.h"
#include "sevenz/writer_entry.h"

namespace hz::sevenz {

struct WriterCoders {
  codec::Lzma2Settings lzma2;
  std::optional<std::string> password;  // AES-256 before LZMA2 when not empty
  bool encrypt_header = false;          // with a password only
};

struct BlockItem {
  WriterEntry entry;
  std::unique_ptr<Reader> reader;
};

// Pieces in which the writer reads each file of a block.
inline constexpr std::size_t kBlockReadSize = 4096;

class SevenZWriter {
 public:
  using StartHeaderSink = std::function<IoResult<void>(std::span<const std::uint8_t>)>;

  static SevenZResult<std::unique_ptr<SevenZWriter>> open(Writer& out, StartHeaderSink patch_start);

  SevenZResult<void> set_coders(const WriterCoders& coders);
  void push_entry(WriterEntry entry);
  // Writes the items as one solid block, reading each reader to its end in
  // pieces of kBlockReadSize. Files that give no bytes are stored as empty
  // files. Failures are Io failures whose context is "Encode entries:" (read
  // or compress) or "Encode entry:" (closing the coders), followed by the
  // items' names, each with ";", up to the one that passes 512 bytes. The
  // list is emptied in every case.
  SevenZResult<void> push_block(std::vector<BlockItem>& items);
  // Writes the header and the start header, then flushes `out`.
  IoResult<void> finish();

 private:
  struct Chain;
  SevenZWriter(Writer& out, StartHeaderSink patch) : out_(out), patch_start_(std::move(patch)) {}
  IoResult<void> write_out(std::span<const std::uint8_t> data);
  IoResult<std::unique_ptr<Chain>> start_chain();
  IoResult<WriterFolder> pack_header(const std::vector<std::uint8_t>& header);

  Writer& out_;
  StartHeaderSink patch_start_;
  WriterCoders coders_;
  std::optional<AesArchiveKey> key_;
  std::uint64_t written_ = 0;  // bytes after the start header
  std::vector<WriterFolder> folders_;
  std::vector<WriterFile> files_;
};

// The names of a block for a failure's context: each name followed by ";",
// stopping after the name that takes the list past 512 bytes.
std::string block_name_list(const std::vector<BlockItem>& items);

}  // namespace hz::sevenz
