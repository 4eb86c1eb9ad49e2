// Decoding of one block: its coders joined by their bind pairs, reading the
// packed streams straight from the input.
#pragma once

#include <memory>

#include "io/stream.h"
#include "sevenz/archive.h"
#include "sevenz/coders.h"

namespace hz::sevenz {

// A reader of the block's main output: exactly unpack_size() bytes, or an
// InvalidData failure "decoded block size does not match its declared size"
// when the coders end early. The input is seeked as the packed streams are
// read and must outlive the reader.
SevenZResult<std::unique_ptr<Reader>> open_folder(SeekableReader& input, const Folder& folder,
                                                  const DecodeContext& ctx);

// Cuts a reader to exactly `size` bytes: more is never handed out, and an
// early end is a failure.
class ExactSizeReader final : public Reader {
 public:
  ExactSizeReader(std::unique_ptr<Reader> inner, std::uint64_t size) : inner_(std::move(inner)), left_(size) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  std::unique_ptr<Reader> inner_;
  std::uint64_t left_;
};

}  // namespace hz::sevenz
