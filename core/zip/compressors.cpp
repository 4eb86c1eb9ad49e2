#include "zip/compressors.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the size hint parameter
#include <zstd.h>

#include <algorithm>

#include "zip/extra.h"

namespace hz::zip {

namespace {

constexpr std::size_t kOutChunk = 64 * 1024;
constexpr std::size_t kMaxInPiece = 1u << 30;  // zlib counts in 32 bits

ZipError compress_failure(const char* what) {
  return ZipError::from_io(IoError::make(IoErrorKind::Other, std::string("compression failed: ") + what));
}

class StoreCompressor final : public Compressor {
 public:
  ZipResult<void> compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool) override {
    out.insert(out.end(), in.begin(), in.end());
    return {};
  }
  ZipResult<void> restart(std::optional<std::uint64_t>) override { return {}; }
};

class DeflateCompressor final : public Compressor {
 public:
  explicit DeflateCompressor(int level) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateCompressor() override {
    if (ok_) deflateEnd(&z_);
  }
  bool ok() const { return ok_; }

  ZipResult<void> restart(std::optional<std::uint64_t>) override {
    if (deflateReset(&z_) != Z_OK) return unexpected(compress_failure("deflate"));
    return {};
  }

  ZipResult<void> compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool finish) override {
    do {
      std::size_t piece = std::min(in.size(), kMaxInPiece);
      bool last = piece == in.size();
      z_.next_in = const_cast<Bytef*>(in.data());
      z_.avail_in = uInt(piece);
      int flush = finish && last ? Z_FINISH : Z_NO_FLUSH;
      for (;;) {
        std::size_t at = out.size();
        out.resize(at + kOutChunk);
        z_.next_out = out.data() + at;
        z_.avail_out = uInt(kOutChunk);
        int rc = deflate(&z_, flush);
        out.resize(at + kOutChunk - z_.avail_out);
        if (rc == Z_STREAM_ERROR) return unexpected(compress_failure("deflate"));
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
      }
      in = in.subspan(piece);
    } while (!in.empty());
    return {};
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class ZstdCompressor final : public Compressor {
 public:
  ZstdCompressor(int level, unsigned threads) : c_(ZSTD_createCCtx()) {
    if (!c_) return;
    ok_ = !ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level)) &&
          !ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 0));
    // Threads are a wish: a library built without them refuses, and then
    // the one thread does the work.
    if (threads > 1) ZSTD_CCtx_setParameter(c_, ZSTD_c_nbWorkers, int(threads));
  }
  ~ZstdCompressor() override { ZSTD_freeCCtx(c_); }
  bool ok() const { return ok_; }

  // One context serves every entry: setting up the tables of the higher
  // levels costs far more than compressing a small file, so a fresh context
  // per entry made the cost grow with the number of entries.
  ZipResult<void> restart(std::optional<std::uint64_t> size_hint) override {
    std::size_t rc = ZSTD_CCtx_reset(c_, ZSTD_reset_session_only);
    if (ZSTD_isError(rc)) return unexpected(compress_failure(ZSTD_getErrorName(rc)));
    // The hint is an int; 0 means none. Larger entries need no hint.
    int hint = size_hint && *size_hint > 0 && *size_hint < (1u << 30) ? int(*size_hint) : 0;
    ZSTD_CCtx_setParameter(c_, ZSTD_c_srcSizeHint, hint);
    return {};
  }

  ZipResult<void> compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool finish) override {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_EndDirective mode = finish ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      std::size_t at = out.size();
      out.resize(at + kOutChunk);
      ZSTD_outBuffer ob{out.data() + at, kOutChunk, 0};
      std::size_t rc = ZSTD_compressStream2(c_, &ob, &ib, mode);
      out.resize(at + ob.pos);
      if (ZSTD_isError(rc)) return unexpected(compress_failure(ZSTD_getErrorName(rc)));
      if (finish ? rc == 0 : ib.pos == ib.size) break;
    }
    return {};
  }

 private:
  ZSTD_CCtx* c_;
  bool ok_ = false;
};

}  // namespace

ZipResult<std::unique_ptr<Compressor>> make_compressor(std::uint16_t method, int level, unsigned threads) {
  switch (method) {
    case kMethodStore:
      return std::unique_ptr<Compressor>(std::make_unique<StoreCompressor>());
    case kMethodDeflate: {
      auto c = std::make_unique<DeflateCompressor>(std::clamp(level, 0, 9));
      if (!c->ok()) return unexpected(compress_failure("cannot set up deflate"));
      return std::unique_ptr<Compressor>(std::move(c));
    }
    case kMethodZstd: {
      auto c = std::make_unique<ZstdCompressor>(level, threads);
      if (!c->ok()) return unexpected(compress_failure("cannot set up Zstandard"));
      return std::unique_ptr<Compressor>(std::move(c));
    }
    default:
      return unexpected(ZipError::unsupported_method(method));
  }
}

}  // namespace hz::zip
