/*
 * Decrypts 7z AES-256 blocks. open_aes reads the cycles power, salt and IV from the coder
 * properties. It takes the key from the archive's cache, or derives it with derive_7z_key from the
 * UTF-16LE password, and wraps the packed input in an AesReader. The reader pulls ciphertext into
 * in_, decrypts whole 16-byte blocks into out_ with padding off, and serves out_ until it is used
 * up.
 */
#include "sevenz/aes_coder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "utf16.h"

namespace hz::sevenz {

namespace {

// open_aes refuses powers above this one, except 0x3F, which skips hashing.
constexpr unsigned kMaxCyclesPower = 24;  // 2^24 rounds already take seconds

SevenZError bad_props() { return SevenZError::with_text(SevenZErrorKind::Unsupported, "AES properties"); }

class AesReader final : public Reader {
 public:
  AesReader(std::unique_ptr<Reader> input) : input_(std::move(input)), in_(kBlock + 16), out_(kBlock) {}
  ~AesReader() override { EVP_CIPHER_CTX_free(ctx_); }

  // This must run before the first read. With padding off, decryption yields exactly as many bytes
  // as it is given.
  bool init(const AesKey& key, const std::uint8_t* iv) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_ || EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    return true;
  }

  // A refill happens only when out_ is used up. A refill that finds no whole block leaves len_ at
  // 0, so this read returns 0, which marks the end.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (pos_ == len_) HZ_TRY(refill());
    std::size_t n = std::min(buf.size(), len_ - pos_);
    std::memcpy(buf.data(), out_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  // Reads until at least one 16-byte block is buffered or the input ends. It then decrypts every
  // whole block held, at most kBlock bytes, which fit in out_, and moves the 0 to 15 leftover
  // bytes to the front of in_. For example, have_ 40 decrypts 32 bytes and keeps 8.
  IoResult<void> refill() {
    pos_ = len_ = 0;
    while (have_ < 16 && !eof_) {
      std::size_t n = HZ_TRY(input_->read(std::span(in_).subspan(have_, kBlock - have_)));
      if (n == 0) eof_ = true;
      have_ += n;
    }
    std::size_t whole = have_ / 16 * 16;
    if (whole == 0) return {};  // the end; a partial last block is dropped
    int produced = 0;
    if (EVP_DecryptUpdate(ctx_, out_.data(), &produced, in_.data(), int(whole)) != 1)
      return unexpected(IoError::make(IoErrorKind::InvalidData, "AES decryption failed"));
    len_ = std::size_t(produced);
    std::memmove(in_.data(), in_.data() + whole, have_ - whole);
    have_ -= whole;
    return {};
  }

  std::unique_ptr<Reader> input_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::vector<std::uint8_t> in_, out_;
  std::size_t have_ = 0;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

}  // namespace

AesKey derive_7z_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     unsigned cycles_power) {
  AesKey key{};
  if (cycles_power == 0x3F) {
    std::size_t n = 0;
    for (std::uint8_t b : salt)
      if (n < key.size()) key[n++] = b;
    for (std::uint8_t b : password)
      if (n < key.size()) key[n++] = b;
    return key;
  }
  // Rounds are hashed in batches: the counter is the only part that changes.
  const std::size_t round = salt.size() + password.size() + 8;
  // Both values are powers of two, so batch divides rounds and the loop stops exactly at rounds.
  // Power 19 gives 524288 rounds in 2048 batches of 256; power 0 gives a single round.
  const std::uint64_t rounds = std::uint64_t{1} << cycles_power;
  const std::size_t batch = std::size_t(std::min<std::uint64_t>(rounds, 256));
  std::vector<std::uint8_t> buf(round * batch);
  // Each slot holds salt, then password, then an 8-byte counter. Salt and password are written
  // only once; each batch rewrites just the counters.
  for (std::size_t i = 0; i < batch; ++i) {
    std::uint8_t* p = buf.data() + i * round;
    std::copy(salt.begin(), salt.end(), p);
    std::copy(password.begin(), password.end(), p + salt.size());
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < rounds; done += batch) {
    for (std::size_t i = 0; i < batch; ++i) {
      std::uint64_t counter = done + i;
      std::uint8_t* c = buf.data() + i * round + round - 8;
      // The counter is stored little-endian.
      for (int k = 0; k < 8; ++k) c[k] = std::uint8_t(counter >> (8 * k));
    }
    EVP_DigestUpdate(md, buf.data(), buf.size());
  }
  unsigned len = 0;
  // All rounds go through one digest, and its 32 bytes fill the key.
  EVP_DigestFinal_ex(md, key.data(), &len);
  EVP_MD_CTX_free(md);
  return key;
}

SevenZResult<std::unique_ptr<Reader>> open_aes(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                               std::string_view password, AesKeyCache* cache) {
  if (password.empty()) return unexpected(SevenZError::simple(SevenZErrorKind::PasswordRequired));
  if (props.empty()) return unexpected(bad_props());
  // The low six bits of props[0] are the cycles power. Bits 7 and 6 each add one to the salt and
  // IV sizes, whose rest sits in the high and low nibbles of props[1]. For example, {0x58, 0x0F}
  // gives power 24, no salt, a 1+15 = 16-byte IV and head 2, so 18 bytes are needed.
  unsigned cycles = props[0] & 0x3F;
  std::size_t salt_size = 0, iv_size = 0;
  if (props[0] & 0xC0) {
    if (props.size() < 2) return unexpected(bad_props());
    salt_size = ((props[0] >> 7) & 1) + (props[1] >> 4);
    iv_size = ((props[0] >> 6) & 1) + (props[1] & 0x0F);
  }
  std::size_t head = props[0] & 0xC0 ? 2 : 1;
  if (props.size() < head + salt_size + iv_size) return unexpected(bad_props());
  if (cycles > kMaxCyclesPower && cycles != 0x3F) return unexpected(bad_props());
  auto salt = props.subspan(head, salt_size);
  // An IV shorter than 16 bytes is zero-padded.
  std::uint8_t iv[16] = {};
  std::memcpy(iv, props.data() + head + salt_size, iv_size);

  AesKey key{};
  bool found = false;
  if (cache) {
    std::lock_guard guard(cache->lock);
    // Items match on cycles and salt only, since the cache belongs to one archive and its single
    // password.
    for (const auto& item : cache->items)
      if (item.cycles == cycles && std::equal(item.salt.begin(), item.salt.end(), salt.begin(), salt.end())) {
        key = item.key;
        found = true;
      }
  }
  if (!found) {
    key = derive_7z_key(utf8_to_utf16le(password), salt, cycles);
    if (cache) {
      std::lock_guard guard(cache->lock);
      cache->items.push_back({cycles, std::vector<std::uint8_t>(salt.begin(), salt.end()), key});
    }
  }
  auto r = std::make_unique<AesReader>(std::move(input));
  // Returns Unsupported when OpenSSL cannot set up the cipher context.
  if (!r->init(key, iv)) return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "AES-256"));
  return std::unique_ptr<Reader>(std::move(r));
}

}  // namespace hz::sevenz
