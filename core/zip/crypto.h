// The two ZIP encryptions: traditional PKWARE encryption and WinZip AES
// (PBKDF2-HMAC-SHA1 keys, AES in counter mode with a little-endian counter,
// HMAC-SHA1 over the encrypted data). OpenSSL's libcrypto does the
// primitives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "zip/zip_error.h"

namespace hz::zip {

// The traditional cipher's three keys.
class ZipCryptoKeys {
 public:
  explicit ZipCryptoKeys(std::string_view password);
  void decrypt(std::span<std::uint8_t> data);
  void encrypt(std::span<std::uint8_t> data);

 private:
  void update(std::uint8_t plain);
  std::uint8_t stream_byte() const {
    std::uint32_t t = (k2_ | 2) & 0xFFFF;
    return std::uint8_t((t * (t ^ 1)) >> 8);
  }
  std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

inline constexpr std::size_t kZipCryptoHeader = 12;
inline constexpr std::size_t kAesMacSize = 10;
inline constexpr std::size_t kAesVerifierSize = 2;

// Salt length of an AES strength (1, 2, 3 for 128, 192, 256 bits), or 0.
std::size_t aes_salt_size(int strength);

// AES in the WinZip framing: keys from the password and salt, the counter
// stream (little-endian counter from 1), and the HMAC-SHA1 of the encrypted
// bytes.
class AesCtx {
 public:
  ~AesCtx();
  AesCtx(const AesCtx&) = delete;
  AesCtx& operator=(const AesCtx&) = delete;

  // Derives the keys; answers them and the two verifier bytes.
  static ZipResult<std::unique_ptr<AesCtx>> create(int strength, std::string_view password,
                                                   std::span<const std::uint8_t> salt,
                                                   std::uint8_t verifier[kAesVerifierSize]);
  // Decrypts in place, authenticating the encrypted bytes first.
  ZipResult<void> decrypt(std::span<std::uint8_t> data);
  // Encrypts in place, then authenticates the encrypted bytes.
  ZipResult<void> encrypt(std::span<std::uint8_t> data);
  // The first 10 bytes of the HMAC so far.
  ZipResult<std::vector<std::uint8_t>> mac();

 private:
  AesCtx() = default;
  ZipResult<void> crypt(std::span<std::uint8_t> data);
  ZipResult<void> authenticate(std::span<const std::uint8_t> data);
  void* cipher_ = nullptr;  // EVP_CIPHER_CTX
  void* mac_ = nullptr;     // EVP_MAC_CTX
  std::uint64_t counter_ = 0;
  std::uint8_t block_[16] = {};
  std::size_t block_used_ = 16;
};

}  // namespace hz::zip
