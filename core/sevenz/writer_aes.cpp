/*
 * Encrypts a 7z coder stream with AES-256-CBC, using a salt and key derived once per archive and a
 * fresh IV for each coder. The writer encrypts whole 16-byte blocks as they arrive and holds any
 * remainder in tail_ until more data comes or finish zero-pads it. The salt, the IV and the cycle
 * power go into the coder properties.
 */
#include "sevenz/writer_aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utf16.h"

namespace hz::sevenz {

namespace {

IoError crypto_failure() { return IoError::make(IoErrorKind::Other, "AES encryption failed"); }

}  // namespace

IoResult<AesArchiveKey> new_archive_key(std::string_view password) {
  AesArchiveKey k;
  HZ_TRY(system_random(k.salt));
  // The password is hashed as UTF-16LE, together with the salt and the cycle power
  // kWriterAesCycles.
  k.key = derive_7z_key(utf8_to_utf16le(password), k.salt, kWriterAesCycles);
  return k;
}

std::vector<std::uint8_t> aes_coder_props(const AesArchiveKey& key, std::span<const std::uint8_t, 16> iv) {
  // First byte: salt present (0x80), IV present (0x40), cycle power. Second:
  // salt size - 1 (high nibble), IV size - 1 (low nibble).
  std::array<std::uint8_t, 2 + 16 + 16> p{};
  // With a cycle power of 8 this byte is 0xC8, and 0xFF records a 16-byte salt and a 16-byte IV.
  p[0] = static_cast<std::uint8_t>(0xC0 | kWriterAesCycles);
  p[1] = 0xFF;
  std::copy(key.salt.begin(), key.salt.end(), p.begin() + 2);
  std::copy(iv.begin(), iv.end(), p.begin() + 18);
  return {p.begin(), p.end()};
}

IoResult<std::unique_ptr<AesEncryptWriter>> AesEncryptWriter::create(const AesArchiveKey& key, Writer& out) {
  std::unique_ptr<AesEncryptWriter> w(new AesEncryptWriter(key, out));
  HZ_TRY(system_random(w->iv_));
  auto* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return unexpected(crypto_failure());
  // The context is stored before init, so the destructor frees it even when init fails and create
  // returns an error.
  w->ctx_ = ctx;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, w->key_.key.data(), w->iv_.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    return unexpected(crypto_failure());
  }
  return w;
}

AesEncryptWriter::~AesEncryptWriter() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

IoResult<void> AesEncryptWriter::encrypt(std::span<const std::uint8_t> blocks) {
  if (scratch_.size() < blocks.size()) scratch_.resize(blocks.size());
  int out_len = 0;
  if (EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), scratch_.data(), &out_len, blocks.data(),
                        static_cast<int>(blocks.size())) != 1 ||
      static_cast<std::size_t>(out_len) != blocks.size()) {
    return unexpected(crypto_failure());
  }
  return write_all(out_, std::span<const std::uint8_t>(scratch_.data(), blocks.size()));
}

IoResult<std::size_t> AesEncryptWriter::write(std::span<const std::uint8_t> buf) {
  const std::size_t taken = buf.size();
  // The count is taken before padding, so plain_size is the number of bytes accepted, and every
  // successful call reports the whole buffer as taken.
  plain_size_ += taken;
  if (tail_len_ > 0) {
    std::size_t n = std::min(buf.size(), tail_.size() - tail_len_);
    std::memcpy(tail_.data() + tail_len_, buf.data(), n);
    tail_len_ += n;
    buf = buf.subspan(n);
    if (tail_len_ < tail_.size()) return taken;
    HZ_TRY(encrypt(tail_));
    tail_len_ = 0;
  }
  constexpr std::size_t kMaxStep = 1 << 20;
  while (buf.size() >= 16) {
    // Whole blocks are encrypted in steps of at most 1 MiB, which keeps the length within int for
    // the update call. For example, with 10 bytes held, a 40-byte write fills the tail with 6 and
    // encrypts it, encrypts 32 more and keeps 2.
    std::size_t n = std::min(buf.size() & ~std::size_t(15), kMaxStep);
    HZ_TRY(encrypt(buf.first(n)));
    buf = buf.subspan(n);
  }
  // tail_len_ is zero here, so the leftover of under 16 bytes starts a new tail.
  std::memcpy(tail_.data(), buf.data(), buf.size());
  tail_len_ = buf.size();
  return taken;
}

IoResult<void> AesEncryptWriter::finish() {
  // Nothing held means nothing to pad: 32 bytes written give 32 bytes out, while 35 give 48.
  if (tail_len_ == 0) return {};
  std::memset(tail_.data() + tail_len_, 0, tail_.size() - tail_len_);
  tail_len_ = 0;
  return encrypt(tail_);
}

}  // namespace hz::sevenz
