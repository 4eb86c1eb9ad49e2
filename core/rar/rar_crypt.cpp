#include "rar/rar_crypt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <optional>
#include <vector>

#include "utf16.h"

namespace hz::rar {

namespace {

constexpr std::uint32_t kRar3Rounds = 0x40000;
// RAR passwords are cut at 127 characters.
constexpr std::size_t kMaxPasswordUnits = 127;

// RAR 3.x hashes the password with a SHA-1 that, for every whole 64-byte
// block it takes straight from the caller's buffer (not through its own
// buffer), writes the block's last 16 message-schedule words back over it,
// little-endian. The key derivation hashes the same buffer again each
// round, so from a password of 29 characters on the later rounds see these
// words. The digest itself is standard SHA-1; this redoes the write-back for
// an update of `data` after `hashed` bytes.
void rar3_overwrite_blocks(std::vector<std::uint8_t>& data, std::uint64_t hashed) {
  std::size_t buffered = hashed % 64;
  if (buffered + data.size() < 64) return;
  for (std::size_t at = 64 - buffered; at + 64 <= data.size(); at += 64) {
    std::uint32_t w[80];
    for (std::size_t t = 0; t < 16; ++t)
      w[t] = std::uint32_t(data[at + 4 * t]) << 24 | std::uint32_t(data[at + 4 * t + 1]) << 16 |
             std::uint32_t(data[at + 4 * t + 2]) << 8 | data[at + 4 * t + 3];
    for (std::size_t t = 16; t < 80; ++t) {
      std::uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
      w[t] = x << 1 | x >> 31;
    }
    for (std::size_t t = 0; t < 16; ++t)
      for (std::size_t b = 0; b < 4; ++b) data[at + 4 * t + b] = std::uint8_t(w[64 + t] >> (8 * b));
  }
}

std::optional<Rar3Key> derive_rar3(const std::string& password, const Rar3Salt& salt) {
  std::vector<std::uint8_t> seed = utf8_to_utf16le(password);
  if (seed.size() > 2 * kMaxPasswordUnits) seed.resize(2 * kMaxPasswordUnits);
  seed.insert(seed.end(), salt.begin(), salt.end());
  Rar3Key out;
  std::uint8_t d[EVP_MAX_MD_SIZE];
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_MD_CTX* snapshot = EVP_MD_CTX_new();
  bool ok = sha && snapshot && EVP_DigestInit_ex(sha, EVP_sha1(), nullptr) == 1;
  std::uint64_t hashed = 0;
  for (std::uint32_t i = 0; ok && i < kRar3Rounds; ++i) {
    const std::uint8_t counter[3] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16)};
    ok = EVP_DigestUpdate(sha, seed.data(), seed.size()) == 1;
    rar3_overwrite_blocks(seed, hashed);
    ok = ok && EVP_DigestUpdate(sha, counter, 3) == 1;
    hashed += seed.size() + 3;
    // Every 1/16th of the way, the last byte of the digest so far is one
    // byte of the IV.
    if (ok && i % (kRar3Rounds / 16) == 0) {
      ok = EVP_MD_CTX_copy_ex(snapshot, sha) == 1 && EVP_DigestFinal_ex(snapshot, d, nullptr) == 1;
      out.iv[i / (kRar3Rounds / 16)] = d[19];
    }
  }
  ok = ok && EVP_DigestFinal_ex(sha, d, nullptr) == 1;
  EVP_MD_CTX_free(snapshot);
  EVP_MD_CTX_free(sha);
  if (!ok) return std::nullopt;
  // The key is the first four digest words, each in little-endian order.
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t b = 0; b < 4; ++b) out.key[w * 4 + b] = d[w * 4 + 3 - b];
  return out;
}

bool pbkdf2(const std::string& password, const Rar5Salt& salt, std::uint32_t rounds, std::uint8_t* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), int(rounds),
                           EVP_sha256(), 32, out) == 1;
}

std::array<std::uint8_t, 32> hmac_sha256(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

}  // namespace

const Rar3Key* RarKeys::rar3(const Rar3Salt& salt) {
  auto it = rar3_.find(salt);
  if (it != rar3_.end()) return &it->second;
  auto k = derive_rar3(password_, salt);
  if (!k) return nullptr;
  return &rar3_.emplace(salt, *k).first->second;
}

const Rar5Key* RarKeys::rar5(const Rar5Salt& salt, unsigned kdf_count) {
  if (kdf_count > kRar5MaxKdfCount) return nullptr;
  auto id = std::make_pair(salt, kdf_count);
  auto it = rar5_.find(id);
  if (it != rar5_.end()) return &it->second;
  // Three values of one PBKDF2 run: the key after 2^count rounds, the
  // checksum key 16 rounds later and the password check 16 after that.
  Rar5Key k;
  std::array<std::uint8_t, 32> check_value{};
  std::uint32_t rounds = 1u << kdf_count;
  if (!pbkdf2(password_, salt, rounds, k.key.data()) || !pbkdf2(password_, salt, rounds + 16, k.hash_key.data()) ||
      !pbkdf2(password_, salt, rounds + 32, check_value.data()))
    return nullptr;
  for (std::size_t i = 0; i < check_value.size(); ++i) k.check[i % kRar5CheckSize] ^= check_value[i];
  return &rar5_.emplace(id, k).first->second;
}

std::array<std::uint8_t, 4> rar5_check_sum(const Rar5Check& check) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(check.data(), check.size(), d);
  return {d[0], d[1], d[2], d[3]};
}

std::uint32_t rar5_keyed_crc(const std::array<std::uint8_t, 32>& hash_key, std::uint32_t crc) {
  const std::uint8_t raw[4] = {std::uint8_t(crc), std::uint8_t(crc >> 8), std::uint8_t(crc >> 16),
                               std::uint8_t(crc >> 24)};
  auto mac = hmac_sha256(hash_key, raw);
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < mac.size(); ++i) out ^= std::uint32_t(mac[i]) << ((i & 3) * 8);
  return out;
}

std::array<std::uint8_t, 32> rar5_keyed_blake2(const std::array<std::uint8_t, 32>& hash_key,
                                               const std::array<std::uint8_t, 32>& digest) {
  return hmac_sha256(hash_key, digest);
}

CbcDecryptor::~CbcDecryptor() { EVP_CIPHER_CTX_free(ctx_); }

bool CbcDecryptor::init(std::span<const std::uint8_t> key, const AesIv& iv) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
  if (!cipher) return false;
  if (!ctx_) ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_ || EVP_DecryptInit_ex(ctx_, cipher, nullptr, key.data(), iv.data()) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
  return true;
}

bool CbcDecryptor::decrypt(std::span<std::uint8_t> data) {
  if (!ctx_ || data.size() % kAesBlock != 0) return false;
  if (data.empty()) return true;
  int produced = 0;
  return EVP_DecryptUpdate(ctx_, data.data(), &produced, data.data(), int(data.size())) == 1 &&
         std::size_t(produced) == data.size();
}

bool cipher_for(RarKeys& keys, const CryptParams& p, CbcDecryptor& out) {
  if (!p.rar5) {
    const Rar3Key* k = keys.rar3(p.salt3);
    return k && out.init(k->key, k->iv);
  }
  const Rar5Key* k = keys.rar5(p.salt5, p.kdf_count);
  return k && out.init(k->key, p.iv);
}

}  // namespace hz::rar
