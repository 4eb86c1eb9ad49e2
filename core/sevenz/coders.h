// The coders of a 7z block, each a Reader of its output built over readers
// of its inputs. Failures of an input are passed on unchanged (a cancel
// stays a cancel); damaged data gives an InvalidData io failure.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "sevenz/archive.h"

namespace hz::sevenz {

struct DecodeContext {
  std::string_view password;  // empty: none
  AesKeyCache* keys = nullptr;
  std::uint64_t max_memory = 0;
};

// A reader of the coder's output, which is `out_size` bytes long.
SevenZResult<std::unique_ptr<Reader>> open_coder(const Coder& coder, std::vector<std::unique_ptr<Reader>> inputs,
                                                 std::uint64_t out_size, const DecodeContext& ctx);

// The method's usual name ("LZMA2", "BCJ2", ...) or its id in hex.
std::string method_name(std::span<const std::uint8_t> id);

// Reads `out` in full through a buffer: a helper for coders that take
// their input in pieces.
class InputBuffer {
 public:
  explicit InputBuffer(std::unique_ptr<Reader> input, std::size_t capacity = 64 * 1024)
      : input_(std::move(input)), buf_(capacity) {}
  // Makes sure some bytes are buffered unless the input has ended.
  IoResult<void> fill() {
    if (pos_ < len_ || eof_) return {};
    pos_ = 0;
    len_ = HZ_TRY(input_->read(buf_));
    if (len_ == 0) eof_ = true;
    return {};
  }
  const std::uint8_t* data() const { return buf_.data() + pos_; }
  std::size_t size() const { return len_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  bool eof() const { return eof_ && pos_ == len_; }

 private:
  std::unique_ptr<Reader> input_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

inline IoError corrupt_data(std::string text) { return IoError::make(IoErrorKind::InvalidData, std::move(text)); }
inline IoError truncated_data() { return IoError::make(IoErrorKind::UnexpectedEof, "unexpected end of packed data"); }

}  // namespace hz::sevenz
