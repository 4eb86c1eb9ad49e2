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
  // A decoder over the set's volumes, or the library's failure text. With
  // `clear` it reads them through a ClearStream (the volumes must have their
  // password's keys): encrypted headers and data decoded as plain ones.
  static std::unique_ptr<Decoder> start(VolumeSet& volumes, bool clear, std::string& error);

  // Whether it reads through a ClearStream.
  bool clear() const;
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Index of the entry whose header libarchive reads next.
  std::size_t next_index() const { return next_index_; }

  // Moves to entry `index` (not before next_index()); answers the library's
  // name for it (UTF-8, may be empty), or false with its failure text.
  bool seek(std::size_t index, std::string& name, std::string& error);

  // Reads the current entry's data: bytes placed, 0 at its end, -1 on a
  // failure (with its text). Never used for folders or links.
  long read(std::span<std::uint8_t> buf, std::string& error);

 private:
  struct Stream;
  Decoder() = default;
  std::string last_error() const;

  archive* a_ = nullptr;
  std::unique_ptr<Stream> stream_;
  std::size_t next_index_ = 0;
};

}  // namespace hz::rar
