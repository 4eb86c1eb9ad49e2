/*
 * Builds the reader chain for one entry's data, from the inside out: a RangeReader over the stored
 * bytes, then a ZipCryptoReader or AesReader when the entry is encrypted, then the method's
 * decoder from make_decoder, then an EntryDataReader that counts and checksums what comes out. The
 * password is checked against the encryption header before any reader is built, so a wrong
 * password fails at open time rather than as corrupt data. Every byte goes through RangeReader,
 * which seeks before each read, so the borrowed input can be shared between readers.
 */
#include "zip/entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "zip/crypto.h"
#include "zip/decoders.h"
#include "zip/end_record.h"

namespace hz::zip {

namespace {

// Decrypts in place whatever the inner reader returned. The keys carry cipher state from byte to
// byte, so the bytes must pass through in order and exactly once.
class ZipCryptoReader final : public Reader {
 public:
  ZipCryptoReader(std::unique_ptr<Reader> in, ZipCryptoKeys keys) : in_(std::move(in)), keys_(keys) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = HZ_TRY(in_->read(buf));
    // Only the n bytes actually read are decrypted; decrypting the whole buffer would move the key
    // state past bytes not yet seen.
    keys_.decrypt(buf.subspan(0, n));
    return n;
  }

 private:
  std::unique_ptr<Reader> in_;
  ZipCryptoKeys keys_;
};

// Decrypts `length` bytes of AES data, then reads the 10-byte code that
// follows them and compares it with the HMAC of what was read.
class AesReader final : public Reader {
 public:
  AesReader(std::unique_ptr<Reader> in, std::unique_ptr<AesCtx> ctx, std::uint64_t length)
      : in_(std::move(in)), ctx_(std::move(ctx)), left_(length) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return std::size_t(0);
    // The first read after the data is used up reads the stored code and compares it with the
    // HMAC. checked_ makes later reads return 0 without reading or comparing again.
    if (left_ == 0) {
      if (!checked_) {
        checked_ = true;
        std::uint8_t stored[kAesMacSize];
        HZ_TRY(read_exact(*in_, stored));
        auto mac = ctx_->mac();
        if (!mac || std::memcmp(mac->data(), stored, kAesMacSize) != 0)
          return unexpected(IoError::make(IoErrorKind::InvalidData, kInvalidChecksum));
      }
      return std::size_t(0);
    }
    std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
    std::size_t n = HZ_TRY(in_->read(buf.subspan(0, want)));
    // The inner range still had bytes left by its own count, so a 0 here means the input ended
    // early.
    if (n == 0) return unexpected(IoError::unexpected_eof());
    auto ok = ctx_->decrypt(buf.subspan(0, n));
    if (!ok) return unexpected(ok.error().io);
    left_ -= n;
    return n;
  }

 private:
  std::unique_ptr<Reader> in_;
  std::unique_ptr<AesCtx> ctx_;
  std::uint64_t left_;
  bool checked_ = false;
};

}  // namespace

// Seeks to pos_ on every call and advances pos_ and left_ by what was read, so a short read
// resumes where it stopped. Once left_ is 0 it returns 0 even if the input holds more bytes.
IoResult<std::size_t> RangeReader::read(std::span<std::uint8_t> buf) {
  if (left_ == 0 || buf.empty()) return std::size_t(0);
  // seek takes a signed 64-bit offset, so a larger position is reported as end of data.
  if (pos_ > std::uint64_t(INT64_MAX)) return unexpected(IoError::unexpected_eof());
  HZ_TRY(input_.seek(SeekFrom::Start, std::int64_t(pos_)));
  std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
  std::size_t n = HZ_TRY(input_.read(buf.subspan(0, want)));
  pos_ += n;
  left_ -= n;
  return n;
}

IoResult<std::size_t> EntryDataReader::read(std::span<std::uint8_t> buf) {
  // ended_ makes the end checks run once; reads after the end return 0 without failing again.
  if (buf.empty() || ended_) return std::size_t(0);
  std::size_t n = HZ_TRY(inner_->read(buf));
  if (n == 0) {
    ended_ = true;
    // For example, declared 100 with the stream ending at 90 fails here, and the CRC is not
    // compared.
    if (total_ < declared_) return unexpected(IoError::make(IoErrorKind::InvalidData, kSmallerThanDeclared));
    if (crc_ && *crc_ != running_) return unexpected(IoError::make(IoErrorKind::InvalidData, kInvalidChecksum));
    return std::size_t(0);
  }
  total_ += n;
  // Checked on each read before the bytes are returned or hashed; with declared 100, the read that
  // brings the total to 101 fails.
  if (total_ > declared_) return unexpected(IoError::make(IoErrorKind::InvalidData, kLargerThanDeclared));
  if (crc_) {
    // zlib's crc32 takes 32-bit lengths.
    for (std::size_t done = 0; done < n;) {
      // Hashes at most 2^30 bytes per call; n = 2^31 + 5 is hashed as 2^30, 2^30 and 5.
      std::size_t piece = std::min<std::size_t>(n - done, 1u << 30);
      running_ = std::uint32_t(crc32(running_, buf.data() + done, uInt(piece)));
      done += piece;
    }
  }
  return n;
}

std::uint16_t effective_method(const EntryParams& p) {
  // Method 99 without an AES field stays 99 and goes to method_supported as it is.
  return p.method == kMethodAes && p.aes ? p.aes->method : p.method;
}

bool is_encrypted(const EntryParams& p) { return (p.flags & kFlagEncrypted) != 0 || p.method == kMethodAes; }

ZipResult<std::unique_ptr<EntryDataReader>> open_entry_data(SeekableReader& input, std::uint64_t data_start,
                                                            const EntryParams& p,
                                                            std::optional<std::string_view> password) {
  if (p.flags & kFlagStrongEncryption) return unexpected(ZipError::unsupported("Strong encryption is not supported"));
  std::uint16_t method = effective_method(p);
  if (!method_supported(method)) return unexpected(ZipError::unsupported_method(method));
  // After this, an encrypted entry given "" fails with password_required.
  if (password && password->empty()) password.reset();

  std::unique_ptr<Reader> raw;
  bool check_crc = true;
  if (is_encrypted(p)) {
    if (!password) return unexpected(ZipError::password_required());
    if (p.method == kMethodAes) {
      std::size_t salt_len = aes_salt_size(p.aes->strength);
      if (salt_len == 0) return unexpected(ZipError::unsupported("AES encryption strength is not supported"));
      // Stored data is laid out as salt, verifier, encrypted data and then the code, so
      // compressed_size must cover the three fixed parts.
      std::uint64_t overhead = salt_len + kAesVerifierSize + kAesMacSize;
      if (p.compressed_size < overhead) return unexpected(ZipError::invalid("AES data is too short"));
      std::uint8_t head[16 + kAesVerifierSize];
      std::span<std::uint8_t> head_span(head, salt_len + kAesVerifierSize);
      HZ_TRY(read_at(input, data_start, head_span));
      std::uint8_t verifier[kAesVerifierSize];
      // Derives the keys from the password and salt and writes the verifier that this password
      // gives, for comparison with the stored one.
      auto ctx = HZ_TRY(AesCtx::create(p.aes->strength, *password, head_span.subspan(0, salt_len), verifier));
      if (std::memcmp(verifier, head + salt_len, kAesVerifierSize) != 0)
        return unexpected(ZipError::invalid_password());
      std::uint64_t length = p.compressed_size - overhead;
      // The range also covers the trailing code, because AesReader reads it through the same
      // reader once length bytes are done.
      auto range = std::make_unique<RangeReader>(input, data_start + salt_len + kAesVerifierSize, length + kAesMacSize);
      raw = std::make_unique<AesReader>(std::move(range), std::move(ctx), length);
      // AE-2 entries keep no CRC, so only the authentication code checks them.
      check_crc = p.aes->vendor_version != 2;
    } else {
      if (p.compressed_size < kZipCryptoHeader) return unexpected(ZipError::invalid("Encrypted data is too short"));
      std::uint8_t head[kZipCryptoHeader];
      HZ_TRY(read_at(input, data_start, head));
      ZipCryptoKeys keys(*password);
      keys.decrypt(head);
      // With a data descriptor the CRC was not known when the header was written, so the high byte
      // of dos_time is compared; otherwise the CRC's high byte, e.g. CRC 0x1A2B3C4D gives 0x1A.
      std::uint8_t check =
          (p.flags & kFlagDataDescriptor) ? std::uint8_t(p.dos_time >> 8) : std::uint8_t(p.crc32 >> 24);
      if (head[kZipCryptoHeader - 1] != check) return unexpected(ZipError::invalid_password());
      auto range =
          std::make_unique<RangeReader>(input, data_start + kZipCryptoHeader, p.compressed_size - kZipCryptoHeader);
      // keys has already decrypted the header, so its state continues into the data.
      raw = std::make_unique<ZipCryptoReader>(std::move(range), keys);
    }
  } else {
    raw = std::make_unique<RangeReader>(input, data_start, p.compressed_size);
  }
  auto decoded = HZ_TRY(make_decoder(method, p.flags, p.uncompressed_size, std::move(raw)));
  std::optional<std::uint32_t> crc;
  if (check_crc) crc = p.crc32;
  // crc is empty for AE-2, so EntryDataReader checks the size alone.
  return std::make_unique<EntryDataReader>(std::move(decoded), p.uncompressed_size, crc);
}

}  // namespace hz::zip
