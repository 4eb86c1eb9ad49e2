// 7z's AES-256 coder: the key is made from the UTF-16LE password by
// 2^cycles rounds of SHA-256 over salt, password and a round counter; the
// data are AES-256-CBC without padding.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

using AesKey = std::array<std::uint8_t, 32>;

// The key for a password (UTF-16LE bytes) and the coder's salt and cycles
// power. A power of 0x3F means no hashing: salt and password, zero-padded.
AesKey derive_7z_key(std::span<const std::uint8_t> password_utf16, std::span<const std::uint8_t> salt,
                     unsigned cycles_power);

// Derived keys, kept per salt and cycles power for the life of an archive
// (a header and its blocks usually share them).
struct AesKeyCache {
  struct Item {
    unsigned cycles = 0;
    std::vector<std::uint8_t> salt;
    AesKey key{};
  };
  std::mutex lock;
  std::vector<Item> items;
};

// The decrypting reader. Fails with PasswordRequired when the password is
// empty.
SevenZResult<std::unique_ptr<Reader>> open_aes(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                               std::string_view password, AesKeyCache* cache);

}  // namespace hz::sevenz
