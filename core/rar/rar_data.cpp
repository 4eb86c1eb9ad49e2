/*
 * Checks an entry's decoded bytes against its header's size and checksums, and copies stored
 * entries straight from a volume. DataVerifier keeps a running CRC-32 and an optional BLAKE2sp.
 * VerifyingWriter puts a verifier in front of another writer. copy_stored reads in chunks of up to
 * 64 KiB, decrypts them when given a cipher, then checks and writes them.
 */
#include "rar/rar_data.h"

#include <algorithm>
#include <vector>

#include "codec/crc32.h"

namespace hz::rar {

bool DataVerifier::add(std::span<const std::uint8_t> data) {
  seen_ += data.size();
  crc_ = codec::crc32_update(crc_, data);
  if (blake2_) blake2_->update(data);
  // Bytes past the limit still count, so finish then fails on the size as well.
  return check_.size_unknown || seen_ <= check_.size;
}

bool DataVerifier::finish() {
  if (!check_.size_unknown && seen_ != check_.size) return false;
  // With a hash key the stored CRC is the keyed form, so the running CRC is keyed before
  // comparing.
  std::uint32_t crc = check_.hash_key ? rar5_keyed_crc(*check_.hash_key, crc_) : crc_;
  if (check_.crc && *check_.crc != crc) return false;
  if (blake2_) {
    auto digest = blake2_->finish();
    if (check_.hash_key) digest = rar5_keyed_blake2(*check_.hash_key, digest);
    if (digest != *check_.blake2) return false;
  }
  return true;
}

IoResult<std::size_t> VerifyingWriter::write(std::span<const std::uint8_t> buf) {
  if (!verify_.add(buf)) {
    too_long_ = true;
    return unexpected(IoError::make(IoErrorKind::InvalidData, "more data than the header declares"));
  }
  auto r = write_all(out_, buf);
  if (!r) return unexpected(std::move(r).error());
  return buf.size();
}

RarResult<void> copy_stored(VolumeFile& v, std::uint64_t offset, std::uint64_t size, const DataCheck& check,
                            Writer& out, CbcDecryptor* cipher) {
  auto failure = [](int code) { return unexpected(RarFailure{code, RarStage::Process, {}, false}); };
  // Comparing against length - offset keeps offset + size from overflowing.
  if (offset > v.length || size > v.length - offset) return failure(12);
  if (cipher && size % kAesBlock != 0) return failure(12);
  // Encrypted bytes end in cipher padding: only the declared size is data.
  std::uint64_t give = cipher ? std::min(size, check.size) : size;
  DataVerifier verify(check);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * 1024)));
  while (size > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
    std::size_t got = 0;
    while (got < want) {
      auto n = v.file->read_at(offset + got, std::span(buf).subspan(got, want - got));
      if (!n) return failure(18);
      if (*n == 0) return failure(12);
      got += *n;
    }
    // Each chunk is whole blocks, since buf holds 64 KiB or size, both multiples of 16.
    if (cipher && !cipher->decrypt(std::span(buf).first(got))) return failure(12);
    auto chunk = std::span(buf).first(static_cast<std::size_t>(std::min<std::uint64_t>(got, give)));
    if (!verify.add(chunk)) return failure(12);
    if (!write_all(out, chunk)) return failure(19);
    offset += got;
    size -= got;
    give -= chunk.size();
  }
  if (!verify.finish()) return failure(12);
  return {};
}

}  // namespace hz::rar
