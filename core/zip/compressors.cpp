#include "zip/compressors.h"

#include <algorithm>

#include "codec/zlib_coder.h"
#include "codec/zstd_coder.h"
#include "zip/extra.h"

namespace hz::zip {

namespace {

constexpr std::size_t kOutChunk = 64 * 1024;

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

// A library coder behind a step function, run over one call's input: the
// input goes in pieces the libraries can count (the end asked for with the
// last piece only), the output grows by kOutChunk at a time. A run step is
// done when its piece is taken and the output chunk was left with room; a
// finishing step when the library says the stream is complete.
class StepCompressor : public Compressor {
 public:
  ZipResult<void> compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool finish) final {
    do {
      std::size_t piece = std::min(in.size(), codec::kMaxCoderSpan);
      bool last = piece == in.size();
      auto rest = in.first(piece);
      codec::CodeMode mode = finish && last ? codec::CodeMode::Finish : codec::CodeMode::Run;
      for (;;) {
        std::size_t at = out.size();
        out.resize(at + kOutChunk);
        codec::CoderStep s = step(rest, std::span(out).subspan(at), mode);
        out.resize(at + s.produced);
        rest = rest.subspan(s.consumed);
        if (s.failed()) return unexpected(step_failure(s));
        if (mode == codec::CodeMode::Finish ? s.status == codec::CoderStatus::End
                                            : (rest.empty() && s.produced != kOutChunk))
          break;
      }
      in = in.subspan(piece);
    } while (!in.empty());
    return {};
  }

 protected:
  virtual codec::CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                codec::CodeMode mode) = 0;
  virtual ZipError step_failure(const codec::CoderStep& s) const = 0;
};

class DeflateCompressor final : public StepCompressor {
 public:
  explicit DeflateCompressor(int level) { z_.init(level); }
  bool ok() const { return z_.ready(); }

  ZipResult<void> restart(std::optional<std::uint64_t>) override {
    if (!z_.reset()) return unexpected(compress_failure("deflate"));
    return {};
  }

 protected:
  codec::CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, codec::CodeMode mode) override {
    return z_.step(in, out, mode);
  }
  // deflate() refuses only with a stream error.
  ZipError step_failure(const codec::CoderStep&) const override { return compress_failure("deflate"); }

 private:
  codec::Deflater z_;
};

class ZstdEntryCompressor final : public StepCompressor {
 public:
  ZstdEntryCompressor(int level, unsigned threads) {
    if (!z_.ready()) return;
    ok_ = z_.set_level(level, false);
    z_.wish_workers(threads);
  }
  bool ok() const { return ok_; }

  // One context serves every entry: setting up the tables of the higher
  // levels costs far more than compressing a small file, so a fresh context
  // per entry made the cost grow with the number of entries.
  ZipResult<void> restart(std::optional<std::uint64_t> size_hint) override {
    codec::CoderStep s = z_.restart(size_hint);
    if (s.failed()) return unexpected(step_failure(s));
    return {};
  }

 protected:
  codec::CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, codec::CodeMode mode) override {
    return z_.step(in, out, mode);
  }
  ZipError step_failure(const codec::CoderStep& s) const override {
    return compress_failure(codec::zstd_error_name(s.code));
  }

 private:
  codec::ZstdCompressor z_;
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
      auto c = std::make_unique<ZstdEntryCompressor>(level, threads);
      if (!c->ok()) return unexpected(compress_failure("cannot set up Zstandard"));
      return std::unique_ptr<Compressor>(std::move(c));
    }
    default:
      return unexpected(ZipError::unsupported_method(method));
  }
}

}  // namespace hz::zip
