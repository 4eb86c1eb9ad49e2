// A RAR archive's volumes as one stream with the encryption taken out, for
// a decompressor that reads plain archives only. Each volume is given from
// its signature on, block by block: an archive encryption header is
// dropped; every other header is given in the clear, and an encrypted
// file's header loses its encryption flag and record (and, where RAR 5 keyed
// them, its checksums) and gets a fresh checksum; the file's data are
// decrypted, a stored file's cut to its real size, the others' kept at the
// padded size. Memory stays at one buffer whatever the archive's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rar/rar_blocks.h"
#include "rar/rar_crypt.h"
#include "rar/rar_volumes.h"

namespace hz::rar {

// How many of an encrypted file's decrypted data bytes a clear archive
// holds: a whole stored file is cut to its real size and a whole RAR 5
// compressed one to the end of its last block (the rest is cipher padding);
// RAR 4 compressed data keep the padded size, which their decoder stops
// short of by itself, and so do the parts of a split file.
std::uint64_t clear_data_size(VolumeFile& v, RarKeys& keys, const Block& b);

// The clear form of an encrypted file's header, for data_size bytes of
// data: the header bytes to give in its place and that size. Empty when the
// header cannot be rewritten.
struct ClearHeader {
  std::vector<std::uint8_t> header;
  std::uint64_t data_size = 0;
};
std::optional<ClearHeader> clear_file_header(RarVersion version, const Block& b, std::uint64_t data_size);

// A RAR 4 main header without the encrypted-headers flag.
std::vector<std::uint8_t> clear_main_header_v4(const Block& b);

class ClearStream {
 public:
  // The volumes must have their password's keys.
  explicit ClearStream(VolumeSet& volumes) : volumes_(volumes) {}

  // Bytes placed in buf; 0 at the end of the archive; -1 on a read error.
  long read(std::span<std::uint8_t> buf);

 private:
  enum class Next : std::uint8_t { Signature, Block, Done };
  // Queues what comes next (a signature, a header); false at the end.
  bool advance();
  long read_data(std::span<std::uint8_t> buf);

  VolumeSet& volumes_;
  std::size_t volume_ = 0;
  std::uint64_t offset_ = 0;
  Next next_ = Next::Signature;
  bool failed_ = false;

  std::vector<std::uint8_t> pending_;  // header bytes not yet given
  std::size_t pending_pos_ = 0;

  // The data after the header: where they lie, how many are left to read
  // from the volume and how many to give.
  std::uint64_t data_offset_ = 0;
  std::uint64_t data_left_ = 0;
  std::uint64_t give_left_ = 0;
  std::optional<CbcDecryptor> cipher_;
  std::vector<std::uint8_t> chunk_;
  std::size_t chunk_pos_ = 0;
};

}  // namespace hz::rar
