// The writing side of the 7z AES-256 coder: CBC encryption through libcrypto
// of everything written, zero-padded to whole 16-byte blocks at the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "io/random.h"
#include "io/stream.h"
#include "sevenz/aes_coder.h"

namespace hz::sevenz {

inline constexpr unsigned kWriterAesCycles = 8;

// The key material of one archive: a random salt and the key derived from it.
struct AesArchiveKey {
  std::array<std::uint8_t, 16> salt{};
  AesKey key{};
};
IoResult<AesArchiveKey> new_archive_key(std::string_view password);

// The coder properties stored in the header for this salt and IV.
std::vector<std::uint8_t> aes_coder_props(const AesArchiveKey& key, std::span<const std::uint8_t, 16> iv);

class AesEncryptWriter final : public Writer {
 public:
  // A fresh random IV is taken for every coder.
  static IoResult<std::unique_ptr<AesEncryptWriter>> create(const AesArchiveKey& key, Writer& out);
  ~AesEncryptWriter() override;
  AesEncryptWriter(const AesEncryptWriter&) = delete;
  AesEncryptWriter& operator=(const AesEncryptWriter&) = delete;

  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  // Pads the last block with zeros and writes it. Call once.
  IoResult<void> finish();
  std::vector<std::uint8_t> props() const { return aes_coder_props(key_, iv_); }
  // Bytes written in, before the padding: the coder's unpacked size.
  std::uint64_t plain_size() const { return plain_size_; }

 private:
  AesEncryptWriter(const AesArchiveKey& key, Writer& out) : key_(key), out_(out) {}
  IoResult<void> encrypt(std::span<const std::uint8_t> blocks);

  AesArchiveKey key_;
  std::array<std::uint8_t, 16> iv_{};
  Writer& out_;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX
  std::array<std::uint8_t, 16> tail_{};
  std::size_t tail_len_ = 0;
  std::uint64_t plain_size_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace hz::sevenz
