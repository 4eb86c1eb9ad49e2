// RAR encryption: the keys a password gives (RAR 3.x AES-128 from an
// iterated SHA-1 over the UTF-16 password and an 8-byte salt; RAR 5
// AES-256 from PBKDF2-HMAC-SHA256), the RAR 5 password check, the RAR 5
// keyed checksums, and AES-CBC decryption in whole 16-byte blocks.
// libcrypto does the primitives.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>

struct evp_cipher_ctx_st;

namespace hz::rar {

inline constexpr std::size_t kAesBlock = 16;
inline constexpr std::size_t kRar3SaltSize = 8;
inline constexpr std::size_t kRar5SaltSize = 16;
inline constexpr std::size_t kRar5CheckSize = 8;
// The largest iteration count (as a power of two) RAR 5 allows.
inline constexpr unsigned kRar5MaxKdfCount = 24;

using Rar3Salt = std::array<std::uint8_t, kRar3SaltSize>;
using Rar5Salt = std::array<std::uint8_t, kRar5SaltSize>;
using Rar5Check = std::array<std::uint8_t, kRar5CheckSize>;
using AesIv = std::array<std::uint8_t, kAesBlock>;

struct Rar3Key {
  std::array<std::uint8_t, 16> key{};
  AesIv iv{};
};

struct Rar5Key {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> hash_key{};  // keys the checksums of encrypted entries
  Rar5Check check{};                        // what the password check value must be
};

// How an encrypted header or entry is keyed, as its record gives it.
struct CryptParams {
  bool rar5 = false;
  Rar3Salt salt3{};  // RAR 3.x
  Rar5Salt salt5{};  // RAR 5
  unsigned kdf_count = 0;
  AesIv iv{};  // RAR 5 entries (RAR 3.x derives it)
  bool has_check = false;
  Rar5Check check{};
  bool tweaked_checksums = false;  // RAR 5: CRC-32 and BLAKE2sp are keyed
};

// The keys of one password, each derived once per salt.
class RarKeys {
 public:
  explicit RarKeys(std::string password) : password_(std::move(password)) {}
  // Null when the keys cannot be made (for RAR 5, also when the iteration
  // count is beyond what the format allows).
  const Rar3Key* rar3(const Rar3Salt& salt);
  const Rar5Key* rar5(const Rar5Salt& salt, unsigned kdf_count);

 private:
  std::string password_;
  std::map<Rar3Salt, Rar3Key> rar3_;
  std::map<std::pair<Rar5Salt, unsigned>, Rar5Key> rar5_;
};

// The password check value's own checksum (the 4 bytes stored after it).
std::array<std::uint8_t, 4> rar5_check_sum(const Rar5Check& check);

// The keyed forms of an encrypted RAR 5 entry's checksums.
std::uint32_t rar5_keyed_crc(const std::array<std::uint8_t, 32>& hash_key, std::uint32_t crc);
std::array<std::uint8_t, 32> rar5_keyed_blake2(const std::array<std::uint8_t, 32>& hash_key,
                                               const std::array<std::uint8_t, 32>& digest);

// AES-CBC decryption without padding; callers pass whole blocks.
class CbcDecryptor {
 public:
  CbcDecryptor() = default;
  ~CbcDecryptor();
  CbcDecryptor(const CbcDecryptor&) = delete;
  CbcDecryptor& operator=(const CbcDecryptor&) = delete;

  // A 16-byte key selects AES-128, a 32-byte one AES-256.
  bool init(std::span<const std::uint8_t> key, const AesIv& iv);
  // Decrypts in place; data.size() must be a multiple of 16.
  bool decrypt(std::span<std::uint8_t> data);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};

// The keys and IV of an encrypted entry or header, or false when the
// record's parameters cannot be used (an iteration count past the limit).
bool cipher_for(RarKeys& keys, const CryptParams& p, CbcDecryptor& out);

}  // namespace hz::rar
