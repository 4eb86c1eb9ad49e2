#include "zip/decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <vector>

#include "codec/deflate64.h"
#include "zip/extra.h"

namespace hz::zip {

namespace {

IoError corrupt(const char* what) { return IoError::make(IoErrorKind::InvalidData, what); }
IoError truncated() { return IoError::make(IoErrorKind::UnexpectedEof, "compressed data ends early"); }

// Shared read loop: input is pulled through a buffer and handed to step(),
// which answers how much it consumed and produced and whether the data ended.
class StepReader : public Reader {
 public:
  explicit StepReader(std::unique_ptr<Reader> in) : in_(std::move(in)), buf_(64 * 1024) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> out) final {
    if (out.empty() || end_) return std::size_t(0);
    out = out.subspan(0, std::min<std::size_t>(out.size(), 1u << 30));
    for (;;) {
      if (pos_ == len_ && !eof_) {
        len_ = HZ_TRY(in_->read(buf_));
        pos_ = 0;
        eof_ = len_ == 0;
      }
      Step s = HZ_TRY(step(std::span<const std::uint8_t>(buf_).subspan(pos_, len_ - pos_), out));
      pos_ += s.consumed;
      if (s.end) end_ = true;
      if (s.produced > 0 || end_) return s.produced;
      if (s.consumed == 0 && pos_ == len_ && eof_) return unexpected(truncated());
      if (s.consumed == 0 && pos_ < len_) return unexpected(corrupt("decoder made no progress"));
    }
  }

 protected:
  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool end = false;
  };
  virtual IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
  Reader& input() { return *in_; }
  bool input_ended() const { return eof_ && pos_ == len_; }

 private:
  std::unique_ptr<Reader> in_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false, end_ = false;
};

class InflateReader final : public StepReader {
 public:
  explicit InflateReader(std::unique_ptr<Reader> in) : StepReader(std::move(in)) {
    ok_ = inflateInit2(&z_, -15) == Z_OK;
  }
  ~InflateReader() override {
    if (ok_) inflateEnd(&z_);
  }

 private:
  IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!ok_) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up deflate decoding"));
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = uInt(in.size());
    z_.next_out = out.data();
    z_.avail_out = uInt(out.size());
    int rc = inflate(&z_, Z_NO_FLUSH);
    Step s{in.size() - z_.avail_in, out.size() - z_.avail_out, rc == Z_STREAM_END};
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return unexpected(corrupt("invalid deflate data"));
    if (rc == Z_MEM_ERROR) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
    return s;
  }
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Reader final : public StepReader {
 public:
  explicit Bzip2Reader(std::unique_ptr<Reader> in) : StepReader(std::move(in)) {
    ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
  }
  ~Bzip2Reader() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }

 private:
  IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!ok_) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up bzip2 decoding"));
    bz_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    bz_.avail_in = unsigned(in.size());
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = unsigned(out.size());
    int rc = BZ2_bzDecompress(&bz_);
    if (rc != BZ_OK && rc != BZ_STREAM_END) return unexpected(corrupt("invalid bzip2 data"));
    return Step{in.size() - bz_.avail_in, out.size() - bz_.avail_out, rc == BZ_STREAM_END};
  }
  bz_stream bz_{};
  bool ok_ = false;
};

// LZMA and xz through liblzma. An LZMA entry starts with a 4-byte header
// (version, properties size) and the 5 property bytes.
class LzmaReader final : public StepReader {
 public:
  LzmaReader(std::unique_ptr<Reader> in, bool xz, std::uint64_t size, bool end_marker)
      : StepReader(std::move(in)), xz_(xz), size_(size), end_marker_(end_marker) {}
  ~LzmaReader() override { lzma_end(&s_); }

 private:
  // Sets up the decoder; for LZMA from the 9 header bytes in head_.
  IoResult<void> start() {
    if (xz_) {
      if (lzma_stream_decoder(&s_, UINT64_MAX, 0) != LZMA_OK)
        return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up xz decoding"));
      return {};
    }
    std::size_t props_size = head_[2] | (head_[3] << 8);
    if (props_size != 5) return unexpected(corrupt("invalid LZMA properties"));
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, head_ + 4, 5) != LZMA_OK)
      return unexpected(corrupt("invalid LZMA properties"));
    auto* opt = static_cast<lzma_options_lzma*>(filter.options);
    // Without the end-marker flag the declared size ends the data; with it
    // the marker does (a marker is allowed either way).
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    std::uint64_t limit = end_marker_ ? UINT64_MAX : size_;
    opt->ext_size_low = std::uint32_t(limit);
    opt->ext_size_high = std::uint32_t(limit >> 32);
    lzma_filter chain[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret rc = lzma_raw_decoder(&s_, chain);
    free(filter.options);
    if (rc != LZMA_OK) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up LZMA decoding"));
    return {};
  }

  IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!started_) {
      std::size_t need = xz_ ? 0 : sizeof head_ - head_len_;
      std::size_t take = std::min(need, in.size());
      std::copy_n(in.begin(), take, head_ + head_len_);
      head_len_ += take;
      if (take < need) return Step{take, 0, false};
      started_ = true;
      HZ_TRY(start());
      Step rest = HZ_TRY(step(in.subspan(take), out));
      rest.consumed += take;
      return rest;
    }
    s_.next_in = in.data();
    s_.avail_in = in.size();
    s_.next_out = out.data();
    s_.avail_out = out.size();
    lzma_ret rc = lzma_code(&s_, in.empty() && input_ended() ? LZMA_FINISH : LZMA_RUN);
    Step s{in.size() - s_.avail_in, out.size() - s_.avail_out, rc == LZMA_STREAM_END};
    if (rc == LZMA_MEM_ERROR) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
    if (rc == LZMA_BUF_ERROR) return unexpected(truncated());
    if (rc != LZMA_OK && rc != LZMA_STREAM_END)
      return unexpected(corrupt(xz_ ? "invalid xz data" : "invalid LZMA data"));
    return s;
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool xz_;
  std::uint64_t size_;
  bool end_marker_;
  bool started_ = false;
  std::uint8_t head_[9] = {};
  std::size_t head_len_ = 0;
};

class ZstdReader final : public StepReader {
 public:
  explicit ZstdReader(std::unique_ptr<Reader> in) : StepReader(std::move(in)), d_(ZSTD_createDStream()) {
    if (d_) ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, 31);
  }
  ~ZstdReader() override { ZSTD_freeDStream(d_); }

 private:
  IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!d_) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up Zstandard decoding"));
    // The data end with the input, between two frames.
    if (in.empty() && input_ended() && frame_done_) return Step{0, 0, true};
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    if (ZSTD_isError(rc)) return unexpected(corrupt("invalid Zstandard data"));
    if (ib.pos > 0 || ob.pos > 0) frame_done_ = rc == 0;
    return Step{ib.pos, ob.pos, false};
  }
  bool frame_done_ = false;
  ZSTD_DStream* d_;
};

// Stored data: bytes pass through unchanged.
class StoredReader final : public Reader {
 public:
  explicit StoredReader(std::unique_ptr<Reader> in) : in_(std::move(in)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override { return in_->read(buf); }

 private:
  std::unique_ptr<Reader> in_;
};

}  // namespace

bool method_supported(std::uint16_t method) {
  switch (method) {
    case kMethodStore:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
      return true;
    default:
      return false;
  }
}

ZipResult<std::unique_ptr<Reader>> make_decoder(std::uint16_t method, std::uint16_t flags, std::uint64_t size,
                                                std::unique_ptr<Reader> compressed) {
  std::unique_ptr<Reader> r;
  switch (method) {
    case kMethodStore:
      r = std::make_unique<StoredReader>(std::move(compressed));
      break;
    case kMethodDeflate:
      r = std::make_unique<InflateReader>(std::move(compressed));
      break;
    case kMethodDeflate64:
      r = std::make_unique<codec::Deflate64Reader>(std::move(compressed));
      break;
    case kMethodBzip2:
      r = std::make_unique<Bzip2Reader>(std::move(compressed));
      break;
    case kMethodLzma:
      r = std::make_unique<LzmaReader>(std::move(compressed), false, size, (flags & kFlagLzmaEndMarker) != 0);
      break;
    case kMethodXz:
      r = std::make_unique<LzmaReader>(std::move(compressed), true, size, false);
      break;
    case kMethodZstd:
      r = std::make_unique<ZstdReader>(std::move(compressed));
      break;
    default:
      return unexpected(ZipError::unsupported_method(method));
  }
  return r;
}

}  // namespace hz::zip
