/*
 * Wraps OpenSSL's EVP SHA-256 in Sha256. The constructor creates and initialises a context, add
 * feeds it bytes, and hex finalises it into lowercase hex. sha256_of_descriptor reads a descriptor
 * with pread from offset 0, so the descriptor's own offset is never moved.
 */
#include "update/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io/io_error.h"

namespace hz::app {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // False when allocating or initialising the context fails; the shown callers check ready()
  // first.
  ready_ = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(std::span<const std::uint8_t> piece) { EVP_DigestUpdate(state_->ctx, piece.data(), piece.size()); }

std::string Sha256::hex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // Two digits per byte, high nibble first; for example, byte 0xa7 becomes "a7", and 32 bytes
    // make 64 characters.
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return out;
}

Expected<std::string, std::string> sha256_of_descriptor(int fd) {
  Sha256 digest;
  if (!digest.ready()) return unexpected(std::string("SHA-256 is not available"));
  std::vector<std::uint8_t> buf(256 * 1024);
  for (off_t at = 0;;) {
    ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unexpected(IoError::from_errno(errno).text());
    if (got == 0) break;
    digest.add({buf.data(), static_cast<std::size_t>(got)});
    at += got;
  }
  return digest.hex();
}

}  // namespace hz::app
