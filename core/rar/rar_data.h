// Checks on an entry's decoded data (size and checksum), and the copy of a
// stored entry's bytes straight from its volume.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "io/stream.h"
#include "rar/rar_archive.h"
#include "rar/rar_blake2sp.h"
#include "rar/rar_blocks.h"
#include "rar/rar_crypt.h"

namespace hz::rar {

struct DataCheck {
  std::uint64_t size = 0;
  bool size_unknown = false;
  std::optional<std::uint32_t> crc;
  std::optional<std::array<std::uint8_t, 32>> blake2;
  // An encrypted RAR 5 entry's checksum key: the stored values are the keyed
  // forms of the data's checksums.
  std::optional<std::array<std::uint8_t, 32>> hash_key;
};

class DataVerifier {
 public:
  explicit DataVerifier(const DataCheck& check) : check_(check) {
    if (check.blake2) blake2_.emplace();
  }
  // False once more data arrives than the header declares.
  bool add(std::span<const std::uint8_t> data);
  // True when the size and the checksum match the header.
  bool finish();

 private:
  const DataCheck& check_;
  std::uint64_t seen_ = 0;
  std::uint32_t crc_ = 0;
  std::optional<Blake2sp> blake2_;
};

// Passes data through a verifier on to `out`; refuses data past the
// declared size (too_long tells that apart from a failure of `out`).
class VerifyingWriter final : public Writer {
 public:
  VerifyingWriter(DataVerifier& verify, Writer& out) : verify_(verify), out_(out) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  bool too_long() const { return too_long_; }

 private:
  DataVerifier& verify_;
  Writer& out_;
  bool too_long_ = false;
};

// Copies size bytes at offset of the volume to out, checking them; code 12
// when they run past the end of the volume or do not match. With a cipher
// the bytes are encrypted: size is whole blocks, and only the first
// check.size bytes of the decrypted ones are data.
RarResult<void> copy_stored(VolumeFile& v, std::uint64_t offset, std::uint64_t size, const DataCheck& check,
                            Writer& out, CbcDecryptor* cipher = nullptr);

}  // namespace hz::rar
