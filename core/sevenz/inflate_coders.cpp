#include "sevenz/inflate_coders.h"

#include <zlib.h>

#include <algorithm>

#include "sevenz/coders.h"

namespace hz::sevenz {

namespace {

class DeflateReader final : public Reader {
 public:
  explicit DeflateReader(std::unique_ptr<Reader> input) : in_(std::move(input)) {}
  ~DeflateReader() override {
    if (ready_) inflateEnd(&z_);
  }
  bool init() { return ready_ = inflateInit2(&z_, -15) == Z_OK; }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (end_ || buf.empty()) return std::size_t{0};
    uInt want = uInt(std::min<std::size_t>(buf.size(), std::size_t{1} << 30));
    z_.next_out = buf.data();
    z_.avail_out = want;
    while (z_.avail_out == want) {
      HZ_TRY(in_.fill());
      z_.next_in = const_cast<Bytef*>(in_.data());
      z_.avail_in = uInt(std::min<std::size_t>(in_.size(), std::size_t{1} << 30));
      uInt offered = z_.avail_in;
      int r = inflate(&z_, Z_NO_FLUSH);
      in_.consume(offered - z_.avail_in);
      if (r == Z_STREAM_END) {
        end_ = true;
        break;
      }
      if (r == Z_BUF_ERROR && in_.eof()) return unexpected(truncated_data());
      if (r != Z_OK && r != Z_BUF_ERROR) return unexpected(corrupt_data("Deflate data error"));
    }
    return std::size_t(want - z_.avail_out);
  }

 private:
  InputBuffer in_;
  z_stream z_{};
  bool ready_ = false;
  bool end_ = false;
};

}  // namespace

SevenZResult<std::unique_ptr<Reader>> open_deflate(std::unique_ptr<Reader> input) {
  auto r = std::make_unique<DeflateReader>(std::move(input));
  if (!r->init())
    return unexpected(SevenZError::io_failure(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "Deflate"));
  return std::unique_ptr<Reader>(std::move(r));
}

}  // namespace hz::sevenz
