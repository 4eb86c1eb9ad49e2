// libarchive's RAR 4 and RAR 5 readers, used only to decompress entry data.
// They read the volumes back to back from the first signature on and are
// kept in step with the layer's own header walk by entry index: libarchive
// gives one entry per file (service headers and the later parts of a split
// file give none), in the order the walk finds them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rar/rar_volumes.h"

struct archive;

namespace hz::rar {

class Decoder {
 public:
  // A decoder over the set's volumes, or null with the failure's code. With
  // `clear` it reads them through a ClearStream (the volumes must have their
  // password's keys): encrypted headers and data decoded as plain ones.
  static std::unique_ptr<Decoder> start(VolumeSet& volumes, bool clear, int& code);

  // Whether it reads through a ClearStream.
  bool clear() const;
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Index of the entry whose header libarchive reads next.
  std::size_t next_index() const { return next_index_; }

  // Moves to entry `index` (not before next_index()); answers the library's
  // name for it (UTF-8, may be empty), or false with the failure's code.
  bool seek(std::size_t index, std::string& name, int& code);

  // Reads the current entry's data: bytes placed, 0 at its end, -1 on a
  // failure (with its code). Never used for folders or links.
  long read(std::span<std::uint8_t> buf, int& code);

 private:
  struct Stream;
  Decoder() = default;
  int failure_code(int status) const;

  archive* a_ = nullptr;
  std::unique_ptr<Stream> stream_;
  std::size_t next_index_ = 0;
};

// UnRAR's code for a failed libarchive call, from its return value and
// archive_errno(): 11 when memory ran out, 18 when our read failed, 14 when
// the reader gave up on the entry as beyond it (ARCHIVE_FAILED with
// ARCHIVE_ERRNO_MISC), 12 (bad data) for the rest.
int code_from_library(int status, int error_number);

}  // namespace hz::rar
