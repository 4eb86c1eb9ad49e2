/*
 * Implements the two ZIP ciphers. ZipCryptoKeys runs the traditional three-key cipher, stepping
 * the keys on each plaintext byte with zlib's CRC-32 table. AesCtx::create derives the AES key,
 * the HMAC key and the verifier with PBKDF2-HMAC-SHA1, then sets up an HMAC-SHA1 context and an
 * ECB cipher used only on counter blocks. crypt XORs data with that counter stream and keeps a
 * block's unused tail across calls. encrypt and decrypt order crypt and authenticate so the HMAC
 * always covers the encrypted bytes, which mac then finishes.
 */
#include "zip/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace hz::zip {

namespace {

// One CRC-32 step per byte, with zlib's table fetched once.
std::uint32_t crc32_byte(std::uint32_t crc, std::uint8_t b) {
  static const z_crc_t* table = get_crc_table();
  return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

ZipError crypto_failure(const char* what) {
  return ZipError::from_io(IoError::make(IoErrorKind::Other, std::string("encryption failure: ") + what));
}

EVP_CIPHER_CTX* cipher(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }
EVP_MAC_CTX* mac_ctx(void* p) { return static_cast<EVP_MAC_CTX*>(p); }

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::string_view password) {
  for (char c : password) update(std::uint8_t(c));
}

void ZipCryptoKeys::update(std::uint8_t plain) {
  k0_ = crc32_byte(k0_, plain);
  k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
  k2_ = crc32_byte(k2_, std::uint8_t(k1_ >> 24));
}

void ZipCryptoKeys::decrypt(std::span<std::uint8_t> data) {
  for (auto& b : data) {
    b ^= stream_byte();
    // Decryption steps the keys with the recovered plaintext, and encryption with the byte saved
    // before the XOR, so both sides see the same key sequence.
    update(b);
  }
}

void ZipCryptoKeys::encrypt(std::span<std::uint8_t> data) {
  for (auto& b : data) {
    std::uint8_t plain = b;
    b ^= stream_byte();
    update(plain);
  }
}

std::size_t aes_salt_size(int strength) {
  switch (strength) {
    case 1:
      return 8;
    case 2:
      return 12;
    case 3:
      return 16;
    default:
      return 0;
  }
}

AesCtx::~AesCtx() {
  EVP_CIPHER_CTX_free(cipher(cipher_));
  EVP_MAC_CTX_free(mac_ctx(mac_));
}

ZipResult<std::unique_ptr<AesCtx>> AesCtx::create(int strength, std::string_view password,
                                                  std::span<const std::uint8_t> salt,
                                                  std::uint8_t verifier[kAesVerifierSize]) {
  // For strength 3, the salt is 16 bytes, key_len is 32 and derived_len is 2 * 32 + 2 = 66, the
  // full size of derived, which fits the largest strength.
  std::size_t key_len = aes_salt_size(strength) * 2;
  if (key_len == 0 || salt.size() != key_len / 2) return unexpected(ZipError::unsupported("AES encryption strength"));
  std::uint8_t derived[2 * 32 + kAesVerifierSize];
  std::size_t derived_len = 2 * key_len + kAesVerifierSize;
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt.data(), int(salt.size()), 1000,
                             int(derived_len), derived) != 1)
    return unexpected(crypto_failure("key derivation"));
  // The derived bytes are the AES key, then the HMAC key, each key_len long, then the two verifier
  // bytes.
  std::memcpy(verifier, derived + 2 * key_len, kAesVerifierSize);

  std::unique_ptr<AesCtx> ctx(new AesCtx());
  const EVP_CIPHER* alg = key_len == 16 ? EVP_aes_128_ecb() : key_len == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  ctx->cipher_ = EVP_CIPHER_CTX_new();
  if (!ctx->cipher_ || EVP_EncryptInit_ex(cipher(ctx->cipher_), alg, nullptr, derived, nullptr) != 1)
    return unexpected(crypto_failure("cipher"));
  // Padding is off because only whole 16-byte counter blocks are ever encrypted.
  EVP_CIPHER_CTX_set_padding(cipher(ctx->cipher_), 0);

  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!hmac) return unexpected(crypto_failure("hmac"));
  ctx->mac_ = EVP_MAC_CTX_new(hmac);
  EVP_MAC_free(hmac);
  // A writable array is needed because OSSL_PARAM_construct_utf8_string takes a non-const pointer.
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx->mac_ || EVP_MAC_init(mac_ctx(ctx->mac_), derived + key_len, key_len, params) != 1)
    return unexpected(crypto_failure("hmac"));
  return ctx;
}

ZipResult<void> AesCtx::crypt(std::span<std::uint8_t> data) {
  std::size_t i = 0;
  // Use what is left of the current key block.
  while (i < data.size() && block_used_ < 16) data[i++] ^= block_[block_used_++];
  // Whole blocks: encrypt a run of counter blocks in one call.
  constexpr std::size_t kBatch = 256;
  std::uint8_t counters[kBatch * 16], stream[kBatch * 16];
  // With 40 bytes on a fresh context, two blocks with counters 1 and 2 go in one batch, then the
  // last 8 bytes come from block 3, leaving block_used_ at 8 for the next call.
  while (data.size() - i >= 16) {
    // At most 256 blocks, 4096 bytes, go through each cipher call.
    std::size_t blocks = std::min(kBatch, (data.size() - i) / 16);
    for (std::size_t b = 0; b < blocks; ++b) {
      ++counter_;
      std::uint8_t* c = counters + b * 16;
      std::memset(c, 0, 16);
      // The counter is incremented first, so the first block is 1; it sits little-endian in bytes
      // 0 to 7 and the rest stay zero.
      for (int k = 0; k < 8; ++k) c[k] = std::uint8_t(counter_ >> (8 * k));
    }
    int out_len = 0;
    if (EVP_EncryptUpdate(cipher(cipher_), stream, &out_len, counters, int(blocks * 16)) != 1)
      return unexpected(crypto_failure("cipher"));
    for (std::size_t k = 0; k < blocks * 16; ++k) data[i + k] ^= stream[k];
    i += blocks * 16;
  }
  if (i < data.size()) {
    ++counter_;
    std::uint8_t c[16] = {};
    for (int k = 0; k < 8; ++k) c[k] = std::uint8_t(counter_ >> (8 * k));
    int out_len = 0;
    if (EVP_EncryptUpdate(cipher(cipher_), block_, &out_len, c, 16) != 1) return unexpected(crypto_failure("cipher"));
    block_used_ = 0;
    while (i < data.size()) data[i++] ^= block_[block_used_++];
  }
  return {};
}

ZipResult<void> AesCtx::authenticate(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_MAC_update(mac_ctx(mac_), data.data(), data.size()) != 1)
    return unexpected(crypto_failure("hmac"));
  return {};
}

ZipResult<void> AesCtx::decrypt(std::span<std::uint8_t> data) {
  HZ_TRY(authenticate(data));
  return crypt(data);
}

ZipResult<void> AesCtx::encrypt(std::span<std::uint8_t> data) {
  HZ_TRY(crypt(data));
  return authenticate(data);
}

ZipResult<std::vector<std::uint8_t>> AesCtx::mac() {
  std::uint8_t full[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  // The full HMAC-SHA1 is truncated to kAesMacSize bytes.
  if (EVP_MAC_final(mac_ctx(mac_), full, &len, sizeof full) != 1 || len < kAesMacSize)
    return unexpected(crypto_failure("hmac"));
  return std::vector<std::uint8_t>(full, full + kAesMacSize);
}

}  // namespace hz::zip
