#include "zip/decoders.h"

#include <algorithm>
#include <optional>
#include <span>

#include "codec/bzip2_coder.h"
#include "codec/deflate64.h"
#include "codec/lzma_coder.h"
#include "codec/step_decoder.h"
#include "codec/zlib_coder.h"
#include "codec/zstd_coder.h"
#include "zip/extra.h"

namespace hz::zip {

namespace {

using codec::CoderStatus;
using codec::CoderStep;
using codec::DecodeStep;

constexpr std::size_t kInputBlock = 64 * 1024;

IoError corrupt(const char* what) { return IoError::make(IoErrorKind::InvalidData, what); }
IoError truncated() { return IoError::make(IoErrorKind::UnexpectedEof, "compressed data ends early"); }
IoError out_of_memory() { return IoError::make(IoErrorKind::OutOfMemory, "out of memory"); }

// A library coder's step as the entry reader answers it: a coder that moves
// nothing at the end of the input finds the data cut short.
IoResult<DecodeStep> settle(const CoderStep& s, bool input_empty, bool end) {
  if (end || s.moved()) return DecodeStep{s.produced, end};
  if (input_empty) return unexpected(truncated());
  return unexpected(corrupt("decoder made no progress"));
}

class InflateReader final : public codec::StepDecoder {
 public:
  explicit InflateReader(std::unique_ptr<Reader> in) : StepDecoder(std::move(in), kInputBlock) { z_.init(); }

 private:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    if (!z_.ready()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up deflate decoding"));
    auto in = HZ_TRY(input_.fill_buf());
    CoderStep s = z_.step(in, out);
    input_.consume(s.consumed);
    if (s.status == CoderStatus::Damaged) return unexpected(corrupt("invalid deflate data"));
    if (s.status == CoderStatus::NoMemory) return unexpected(out_of_memory());
    return settle(s, in.empty(), s.status == CoderStatus::End);
  }
  codec::Inflater z_;
};

class Bzip2Reader final : public codec::StepDecoder {
 public:
  explicit Bzip2Reader(std::unique_ptr<Reader> in) : StepDecoder(std::move(in), kInputBlock) { bz_.init(); }

 private:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    if (!bz_.ready()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up bzip2 decoding"));
    auto in = HZ_TRY(input_.fill_buf());
    CoderStep s = bz_.step(in, out);
    input_.consume(s.consumed);
    if (s.failed()) return unexpected(corrupt("invalid bzip2 data"));
    return settle(s, in.empty(), s.status == CoderStatus::End);
  }
  codec::Bzip2Decompressor bz_;
};

// An LZMA entry's header: version (2 bytes), properties size (2), properties (5).
constexpr std::size_t kLzmaHeader = 9;

// Whether a header holds valid properties (size 5, the first byte below
// 9 * 5 * 5) whose literal context and position bits add up to more than 4.
bool lzma_bits_unsupported(const std::uint8_t* head) {
  if ((head[2] | (head[3] << 8)) != 5 || head[4] >= 9 * 5 * 5) return false;
  unsigned lc = head[4] % 9;
  unsigned lp = head[4] / 9 % 5;
  return lc + lp > 4;
}

// LZMA and xz through liblzma. An LZMA entry starts with a 4-byte header
// (version, properties size) and the 5 property bytes.
class LzmaReader final : public codec::StepDecoder {
 public:
  LzmaReader(std::unique_ptr<Reader> in, bool xz, std::uint64_t size, bool end_marker)
      : StepDecoder(std::move(in), kInputBlock), xz_(xz), size_(size), end_marker_(end_marker) {}
  // For LZMA: the header bytes read ahead (all of them unless the input
  // ended or failed: then the failure comes with the first read).
  void take_head(std::span<const std::uint8_t> head, std::optional<IoError> failure) {
    std::copy(head.begin(), head.end(), head_);
    head_len_ = head.size();
    if (failure) hold(std::move(*failure));
  }

 private:
  // Sets up the decoder; for LZMA from the 9 header bytes in head_.
  IoResult<void> start() {
    if (xz_) {
      if (s_.start_xz_decoder(0) != LZMA_OK)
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
    lzma_ret rc = s_.start_raw_decoder(chain);
    free(filter.options);
    if (rc != LZMA_OK) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up LZMA decoding"));
    return {};
  }

  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    if (!started_) {
      std::size_t need = xz_ ? 0 : sizeof head_ - head_len_;
      std::size_t take = std::min(need, in.size());
      std::copy_n(in.begin(), take, head_ + head_len_);
      head_len_ += take;
      input_.consume(take);
      if (take < need) {
        if (in.empty()) return unexpected(truncated());
        return DecodeStep{};
      }
      started_ = true;
      HZ_TRY(start());
      in = in.subspan(take);
      // The header filled the buffered input exactly: the rest comes next.
      if (in.empty() && take > 0) return DecodeStep{};
    }
    CoderStep s = s_.step(in, out, in.empty() ? codec::CodeMode::Finish : codec::CodeMode::Run);
    input_.consume(s.consumed);
    if (s.status == CoderStatus::NoMemory && s.code == LZMA_MEM_ERROR) return unexpected(out_of_memory());
    if (s.status == CoderStatus::Stuck) return unexpected(truncated());
    if (s.status != CoderStatus::Ok && s.status != CoderStatus::End)
      return unexpected(corrupt(xz_ ? "invalid xz data" : "invalid LZMA data"));
    return settle(s, in.empty(), s.status == CoderStatus::End);
  }
  codec::LzmaCoder s_;
  bool xz_;
  std::uint64_t size_;
  bool end_marker_;
  bool started_ = false;
  std::uint8_t head_[kLzmaHeader] = {};
  std::size_t head_len_ = 0;
};

class ZstdReader final : public codec::StepDecoder {
 public:
  explicit ZstdReader(std::unique_ptr<Reader> in) : StepDecoder(std::move(in), kInputBlock) {
    if (d_.ready()) d_.allow_window_log(31);
  }

 private:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    if (!d_.ready()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "cannot set up Zstandard decoding"));
    auto in = HZ_TRY(input_.fill_buf());
    // The data end with the input, between two frames.
    if (in.empty() && frame_done_) return DecodeStep{0, true};
    CoderStep s = d_.step(in, out);
    input_.consume(s.consumed);
    if (s.failed()) return unexpected(corrupt("invalid Zstandard data"));
    if (s.moved()) frame_done_ = s.status == CoderStatus::End;
    return settle(s, in.empty(), false);
  }
  bool frame_done_ = false;
  codec::ZstdDecompressor d_;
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
      r = codec::make_deflate64_decoder(std::move(compressed));
      break;
    case kMethodBzip2:
      r = std::make_unique<Bzip2Reader>(std::move(compressed));
      break;
    case kMethodLzma: {
      // liblzma decodes no LZMA data whose literal context and position
      // bits add up to more than 4, which is for this build a method it does
      // not support, not damage: the header is read ahead to tell.
      std::uint8_t head[kLzmaHeader];
      std::size_t got = 0;
      std::optional<IoError> failure;
      while (got < sizeof head) {
        auto n = compressed->read(std::span<std::uint8_t>(head + got, sizeof head - got));
        if (!n) {
          failure = std::move(n).error();
          break;
        }
        if (*n == 0) break;
        got += *n;
      }
      if (got == sizeof head && lzma_bits_unsupported(head)) return unexpected(ZipError::unsupported_method(method));
      auto lzma = std::make_unique<LzmaReader>(std::move(compressed), false, size, (flags & kFlagLzmaEndMarker) != 0);
      lzma->take_head(std::span<const std::uint8_t>(head, got), std::move(failure));
      r = std::move(lzma);
      break;
    }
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
