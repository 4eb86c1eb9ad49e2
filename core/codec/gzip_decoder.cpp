/*
 * Decodes a gzip stream of one or more members, inflating each member's deflate data through zlib.
 * The constructor initialises the inflater and reads the first member header, so steps start
 * inside deflate data. Each inflate step keeps a running CRC-32 and a 32-bit length of what it
 * produced. When zlib reports the end of the stream, in_trailer_ is set and the next step checks
 * the 8-byte trailer against these. If more input follows, that step reads the next member's
 * header, which resets the inflater and the running totals.
 */
#include "codec/gzip_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "codec/step_decoder.h"
#include "codec/zlib_coder.h"

namespace hz::codec {

namespace {

constexpr std::size_t kOuterBuffer = 8 * 1024;
constexpr std::size_t kInputBlock = 32 * 1024;

// Header flag bits (FTEXT needs nothing).
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kFlagReserved = 0xE0;

constexpr const char* kBadHeader = "invalid gzip header";
constexpr const char* kBadDeflate = "corrupt deflate stream";
constexpr const char* kIncomplete = "incomplete deflate stream";
constexpr const char* kBadChecksum = "corrupt gzip stream does not have a matching checksum";

IoError out_of_memory() { return IoError::make(IoErrorKind::OutOfMemory, "out of memory"); }

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

class GzipDecoder final : public StepDecoder {
 public:
  explicit GzipDecoder(std::unique_ptr<Reader> input)
      : StepDecoder(std::make_unique<BufferedReader>(std::move(input), kOuterBuffer), kInputBlock) {
    // A failed init or a bad first header is passed to hold, since a constructor cannot return an
    // IoResult.
    if (CoderStep s = z_.init(); s.failed()) {
      hold(s.status == CoderStatus::NoMemory ? out_of_memory() : data_error(kBadDeflate));
      return;
    }
    if (auto r = read_header(); !r) hold(std::move(r).error());
  }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    if (in_trailer_) {
      HZ_TRY(read_trailer());
      auto more = HZ_TRY(input_.fill_buf());
      // Input ending right after a trailer is the normal end; any further bytes must begin another
      // member.
      if (more.empty()) return DecodeStep{0, true};
      HZ_TRY(read_header());
      // The step reports no output, and the next call inflates the new member.
      return DecodeStep{};
    }
    return inflate_step(out);
  }

 private:
  // Copies exactly dst.size() header or trailer bytes; false when the input
  // ends first.
  IoResult<bool> take(std::span<std::uint8_t> dst) {
    while (!dst.empty()) {
      auto avail = HZ_TRY(input_.fill_buf());
      if (avail.empty()) return false;
      std::size_t n = std::min(avail.size(), dst.size());
      std::memcpy(dst.data(), avail.data(), n);
      // Every byte taken goes into header_crc_ so the optional header CRC can be checked; trailer
      // bytes pass through too, but read_header clears it first.
      header_crc_ = crc32_update(header_crc_, avail.first(n));
      input_.consume(n);
      dst = dst.subspan(n);
    }
    return true;
  }

  // Skips n header bytes (the extra field).
  IoResult<bool> skip(std::size_t n) {
    while (n > 0) {
      auto avail = HZ_TRY(input_.fill_buf());
      if (avail.empty()) return false;
      std::size_t k = std::min(avail.size(), n);
      header_crc_ = crc32_update(header_crc_, avail.first(k));
      input_.consume(k);
      n -= k;
    }
    return true;
  }

  // Skips a zero-terminated header field (name or comment), whatever its length.
  IoResult<bool> skip_text() {
    for (;;) {
      auto avail = HZ_TRY(input_.fill_buf());
      if (avail.empty()) return false;
      const void* zero = std::memchr(avail.data(), 0, avail.size());
      std::size_t k =
          zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - avail.data()) + 1 : avail.size();
      header_crc_ = crc32_update(header_crc_, avail.first(k));
      input_.consume(k);
      if (zero) return true;
    }
  }

  IoResult<void> read_header() {
    header_crc_ = 0;
    // An invalid header and one cut short both surface as the same data error.
    if (!HZ_TRY(header_fields())) return unexpected(data_error(kBadHeader));
    // Each member starts with a fresh inflater and fresh CRC and length totals, since its trailer
    // covers only its own output.
    z_.reset();
    crc_ = 0;
    length_ = 0;
    in_trailer_ = false;
    return {};
  }

  // Reads one member header; false when it is invalid or cut short.
  IoResult<bool> header_fields() {
    std::uint8_t fixed[10];
    if (!HZ_TRY(take(fixed))) return false;
    // Of the ten fixed bytes (ID1, ID2, CM, FLG, MTIME, XFL, OS), only the magic, the method and
    // the flags are checked.
    if (fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != Z_DEFLATED) return false;
    std::uint8_t flags = fixed[3];
    if (flags & kFlagReserved) return false;
    if (flags & kFlagExtra) {
      std::uint8_t len[2];
      if (!HZ_TRY(take(len))) return false;
      // XLEN is little-endian: bytes 0x06 0x00 skip six bytes of extra field.
      if (!HZ_TRY(skip(std::size_t(len[0]) | std::size_t(len[1]) << 8))) return false;
    }
    if ((flags & kFlagName) && !HZ_TRY(skip_text())) return false;
    if ((flags & kFlagComment) && !HZ_TRY(skip_text())) return false;
    if (flags & kFlagHeaderCrc) {
      // Taken before the stored bytes are read, so it is the low 16 bits of the CRC-32 of every
      // header byte before them.
      std::uint32_t expected = header_crc_ & 0xFFFF;
      std::uint8_t stored[2];
      if (!HZ_TRY(take(stored))) return false;
      if ((std::uint32_t(stored[0]) | std::uint32_t(stored[1]) << 8) != expected) return false;
    }
    return true;
  }

  IoResult<void> read_trailer() {
    std::uint8_t t[8];
    if (!HZ_TRY(take(t))) return unexpected(eof_error(kIncomplete));
    // The trailer holds the CRC-32, then the length modulo 2^32, both little-endian.
    if (le32(t) != crc_ || le32(t + 4) != length_) return unexpected(data_error(kBadChecksum));
    return {};
  }

  IoResult<DecodeStep> inflate_step(std::span<std::uint8_t> out) {
    auto in = HZ_TRY(input_.fill_buf());
    CoderStep s = z_.step(in, out);
    input_.consume(s.consumed);
    crc_ = crc32_update(crc_, out.first(s.produced));
    // Wraps as the trailer does: 5 GiB of output leaves 1 GiB here.
    length_ += static_cast<std::uint32_t>(s.produced);
    switch (s.status) {
      case CoderStatus::End:
        in_trailer_ = true;
        // The trailer is read on the next step, so these bytes are delivered first.
        return DecodeStep{s.produced, false};
      case CoderStatus::Ok:
      case CoderStatus::Stuck:
        if (s.moved()) return DecodeStep{s.produced, false};
        // No progress with empty input means the member was cut short; with input left, zlib is
        // refusing it.
        if (in.empty()) return unexpected(eof_error(kIncomplete));
        return unexpected(data_error(kBadDeflate));
      case CoderStatus::NoMemory:
        // The bytes produced by this call are passed to fail_after together with the error.
        return fail_after(s.produced, out_of_memory());
      default:
        return fail_after(s.produced, data_error(kBadDeflate));
    }
  }

  Inflater z_;
  bool in_trailer_ = false;
  std::uint32_t header_crc_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t length_ = 0;  // modulo 2^32, as the trailer keeps it
};

}  // namespace

std::unique_ptr<Reader> make_gzip_decoder(std::unique_ptr<Reader> input) {
  return std::make_unique<GzipDecoder>(std::move(input));
}

}  // namespace hz::codec
