#include "sevenz/inflate_coders.h"

#include <bzlib.h>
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

class Bzip2Reader final : public Reader {
 public:
  explicit Bzip2Reader(std::unique_ptr<Reader> input) : in_(std::move(input)) {}
  ~Bzip2Reader() override {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }
  bool init() {
    bz_ = bz_stream{};
    return ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return std::size_t{0};
    unsigned want = unsigned(std::min<std::size_t>(buf.size(), std::size_t{1} << 30));
    bz_.next_out = reinterpret_cast<char*>(buf.data());
    bz_.avail_out = want;
    while (bz_.avail_out == want) {
      HZ_TRY(in_.fill());
      if (!ready_) {
        // Between streams: another one follows, or the data are over.
        if (in_.eof()) break;
        if (!init()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
      }
      bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
      bz_.avail_in = unsigned(std::min<std::size_t>(in_.size(), std::size_t{1} << 30));
      unsigned offered = bz_.avail_in;
      int r = BZ2_bzDecompress(&bz_);
      in_.consume(offered - bz_.avail_in);
      if (r == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&bz_);
        ready_ = false;
        continue;
      }
      if (r != BZ_OK) return unexpected(corrupt_data("BZip2 data error"));
      if (offered == 0 && in_.eof() && bz_.avail_out == want) return unexpected(truncated_data());
    }
    return std::size_t(want - bz_.avail_out);
  }

 private:
  InputBuffer in_;
  bz_stream bz_{};
  bool ready_ = false;
};

}  // namespace

SevenZResult<std::unique_ptr<Reader>> open_deflate(std::unique_ptr<Reader> input) {
  auto r = std::make_unique<DeflateReader>(std::move(input));
  if (!r->init())
    return unexpected(SevenZError::io_failure(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "Deflate"));
  return std::unique_ptr<Reader>(std::move(r));
}

SevenZResult<std::unique_ptr<Reader>> open_bzip2(std::unique_ptr<Reader> input) {
  auto r = std::make_unique<Bzip2Reader>(std::move(input));
  if (!r->init())
    return unexpected(SevenZError::io_failure(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "BZip2"));
  return std::unique_ptr<Reader>(std::move(r));
}

}  // namespace hz::sevenz
