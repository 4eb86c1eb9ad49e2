/*
 * Serves a RAR archive's volumes as one byte stream with the encryption taken out, and rebuilds
 * encrypted file headers into their clear form. clear_v4 and clear_v5 copy a file header without
 * its salt or encryption record, set the new data size and put a fresh checksum on it.
 * clear_data_size picks that size; for a whole RAR 5 compressed file it walks the file's block
 * headers with rar5_compressed_size, which decrypts a few bytes at a time through decrypt_at.
 * ClearStream::read first gives the queued header bytes, then the block's data through read_data,
 * then calls advance to queue the next signature or header. Once failed_ is set, every later read
 * answers -1.
 */
#include "rar/rar_clear_stream.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"

namespace hz::rar {

namespace {

// RAR 4 file-header flag bits, read from the 16-bit flags at offset 3: encrypted, 64-bit sizes
// (their high halves start at kV4FixedEnd) and salt present.
constexpr std::uint16_t kV4Encrypted = 0x0004;
constexpr std::uint16_t kV4Large = 0x0100;
constexpr std::uint16_t kV4Salt = 0x0400;
constexpr std::size_t kV4FixedEnd = 32;  // the end of a file header's fixed fields

// RAR 5 header flags: an extra-area size and a data size follow the type and flags as
// variable-length integers.
constexpr std::uint64_t kV5HasExtra = 0x0001, kV5HasData = 0x0002;
constexpr std::uint64_t kV5FileHasCrc = 0x0004, kV5FileHasTime = 0x0002;
constexpr std::uint64_t kV5ExtraCrypt = 0x01, kV5ExtraHash = 0x02;

std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Writes the header's length at offset 5 first, because the checksum covers it, then writes the
// low 16 bits of the CRC-32 of everything from offset 2 at offset 0.
void seal_v4(std::vector<std::uint8_t>& h) {
  put16(h, 5, static_cast<std::uint32_t>(h.size()));
  put16(h, 0, codec::crc32_update(0, std::span(h).subspan(2)) & 0xFFFF);
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 300
// gives 0xAC 0x02.
void put_vint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(std::uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(std::uint8_t(v));
}

// Reads a variable-length integer at pos; false past the end.
bool get_vint(std::span<const std::uint8_t> b, std::size_t& pos, std::uint64_t& v) {
  // Reads at most ten bytes (shift 0 to 63). pos stays past the bytes it used, also when it fails.
  v = 0;
  for (int shift = 0; shift < 64 && pos < b.size(); shift += 7) {
    std::uint8_t byte = b[pos++];
    v |= std::uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// Works on a copy of the header: packed size at 7, name size at 26, the salt directly after the
// name. Returns empty when there is no salt or the header is too short to hold one.
std::optional<ClearHeader> clear_v4(const Block& b, std::uint64_t data_size) {
  std::vector<std::uint8_t> h = b.header;
  if (h.size() < kV4FixedEnd) return std::nullopt;
  std::uint16_t flags = get16(h, 3);
  // A 10-byte name gives name 32 and salt 42, or name 40 and salt 50 with 64-bit sizes.
  std::size_t name_at = kV4FixedEnd + ((flags & kV4Large) ? 8 : 0);
  std::size_t salt_at = name_at + get16(h, 26);
  if (!(flags & kV4Salt) || salt_at + kRar3SaltSize > h.size()) return std::nullopt;
  h.erase(h.begin() + static_cast<std::ptrdiff_t>(salt_at),
          h.begin() + static_cast<std::ptrdiff_t>(salt_at + kRar3SaltSize));
  put16(h, 3, flags & ~(kV4Encrypted | kV4Salt));
  ClearHeader out;
  out.data_size = data_size;
  // put32 keeps only the low 32 bits. The high half goes at 32 only when the header already has
  // room for it.
  put32(h, 7, out.data_size);
  if (flags & kV4Large) put32(h, 32, out.data_size >> 32);
  seal_v4(h);
  out.header = std::move(h);
  return out;
}

// Layout: CRC-32 in four bytes, a vint body size, then the body: type, flags, optional extra size,
// optional data size, the file fields, and the extra area in the body's last extra_size bytes.
std::optional<ClearHeader> clear_v5(const Block& b, std::uint64_t data_size) {
  std::span<const std::uint8_t> all(b.header);
  std::size_t pos = 4;
  std::uint64_t size = 0, type = 0, flags = 0, extra_size = 0, old_data_size = 0;
  if (!get_vint(all, pos, size)) return std::nullopt;
  std::span<const std::uint8_t> body = all.subspan(pos);
  pos = 0;
  if (!get_vint(body, pos, type) || !get_vint(body, pos, flags)) return std::nullopt;
  if ((flags & kV5HasExtra) && !get_vint(body, pos, extra_size)) return std::nullopt;
  if ((flags & kV5HasData) && !get_vint(body, pos, old_data_size)) return std::nullopt;
  // The extra area must not reach back over the fields already read.
  if (extra_size > body.size() - pos) return std::nullopt;
  std::size_t extra_at = body.size() - static_cast<std::size_t>(extra_size);
  bool drop_checksums = b.file.crypt && b.file.crypt->tweaked_checksums;

  // The type-specific fields, without the CRC-32 when it is keyed.
  std::uint64_t file_flags = 0, skip = 0;
  if (!get_vint(body, pos, file_flags)) return std::nullopt;
  std::size_t after_flags = pos;
  // Skips the unpacked size and the attributes. A 4-byte time may follow, so crc_at ends up on the
  // CRC-32 when the flag says there is one.
  if (!get_vint(body, pos, skip) || !get_vint(body, pos, skip)) return std::nullopt;  // sizes, attributes
  if (file_flags & kV5FileHasTime) pos += 4;
  std::size_t crc_at = pos;
  // The CRC must end before the extra area, or the fields would run into it.
  if (pos > extra_at || ((file_flags & kV5FileHasCrc) && crc_at + 4 > extra_at)) return std::nullopt;
  std::vector<std::uint8_t> fields;
  bool drop_crc = drop_checksums && (file_flags & kV5FileHasCrc);
  put_vint(fields, drop_crc ? file_flags & ~kV5FileHasCrc : file_flags);
  fields.insert(fields.end(), body.begin() + static_cast<std::ptrdiff_t>(after_flags),
                body.begin() + static_cast<std::ptrdiff_t>(drop_crc ? crc_at : extra_at));
  if (drop_crc)
    fields.insert(fields.end(), body.begin() + static_cast<std::ptrdiff_t>(crc_at + 4),
                  body.begin() + static_cast<std::ptrdiff_t>(extra_at));

  // The extra area without the encryption record (and the keyed hash).
  std::vector<std::uint8_t> extra;
  // Each record is a vint size counting from after that size, then a vint type. A size of zero or
  // one running past the body rejects the whole header.
  for (std::size_t at = extra_at; at < body.size();) {
    std::size_t rec = at;
    std::uint64_t rec_size = 0, rec_type = 0;
    if (!get_vint(body, at, rec_size) || rec_size == 0 || rec_size > body.size() - at) return std::nullopt;
    std::size_t rec_end = at + static_cast<std::size_t>(rec_size);
    // Reading through body.first(rec_end) keeps the type inside its own record.
    if (!get_vint(body.first(rec_end), at, rec_type)) return std::nullopt;
    bool drop = rec_type == kV5ExtraCrypt || (drop_checksums && rec_type == kV5ExtraHash);
    if (!drop)
      extra.insert(extra.end(), body.begin() + static_cast<std::ptrdiff_t>(rec),
                   body.begin() + static_cast<std::ptrdiff_t>(rec_end));
    at = rec_end;
  }

  ClearHeader out;
  out.data_size = data_size;
  std::vector<std::uint8_t> nb;
  put_vint(nb, type);
  // The extra flag is set only when records remain. The data flag is always set, because a data
  // size is always written, even when it is zero.
  put_vint(nb, (flags & ~kV5HasExtra) | (extra.empty() ? 0 : kV5HasExtra) | kV5HasData);
  if (!extra.empty()) put_vint(nb, extra.size());
  put_vint(nb, out.data_size);
  nb.insert(nb.end(), fields.begin(), fields.end());
  nb.insert(nb.end(), extra.begin(), extra.end());

  // Four placeholder bytes for the CRC, since the new size vint may be longer or shorter than the
  // old one, and the CRC covers everything after them.
  std::vector<std::uint8_t> h(4);
  put_vint(h, nb.size());
  h.insert(h.end(), nb.begin(), nb.end());
  put32(h, 0, codec::crc32_update(0, std::span(h).subspan(4)));
  out.header = std::move(h);
  return out;
}

// Decrypts n bytes at pos of an encrypted RAR 5 file's data (CBC: the
// ciphertext block before them is their IV). False past the end.
bool decrypt_at(VolumeFile& v, RarKeys& keys, const Block& b, std::uint64_t pos, std::size_t n,
                std::vector<std::uint8_t>& out) {
  // With 16-byte blocks, pos 20 and n 2 give first 16, end 32 and from 0. The first 16 bytes read
  // become the IV, the next 16 are decrypted, and out holds bytes 4 and 5 of them.
  std::uint64_t first = pos / kAesBlock * kAesBlock;
  std::uint64_t end = (pos + n + kAesBlock - 1) / kAesBlock * kAesBlock;
  if (end > b.data_size) return false;
  CryptParams p = *b.file.crypt;
  std::uint64_t from = first;
  if (first > 0) from -= kAesBlock;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(end - from));
  std::size_t got = 0;
  while (got < raw.size()) {
    auto r = v.file->read_at(b.data_offset + from + got, std::span(raw).subspan(got));
    // A read of zero bytes means the volume ended before the data did.
    if (!r || *r == 0) return false;
    got += *r;
  }
  std::size_t skip = 0;
  if (first > 0) {
    // At the very first block the IV from the file's crypt params is used instead.
    std::copy_n(raw.begin(), kAesBlock, p.iv.begin());
    skip = kAesBlock;
  }
  CbcDecryptor cipher;
  std::span<std::uint8_t> blocks = std::span(raw).subspan(skip);
  if (!cipher_for(keys, p, cipher) || !cipher.decrypt(blocks)) return false;
  auto at = static_cast<std::size_t>(pos - first);
  out.assign(blocks.begin() + static_cast<std::ptrdiff_t>(at), blocks.begin() + static_cast<std::ptrdiff_t>(at + n));
  return true;
}

// The length of an encrypted RAR 5 file's compressed data without the
// cipher padding, found by following its block headers to the last block
// (flags byte, check byte, a size of one to three bytes). The padded size
// when the chain does not hold together: the decoder then reports it.
std::uint64_t rar5_compressed_size(VolumeFile& v, RarKeys& keys, const Block& b) {
  // Each block header is a flags byte, a check byte and one to three size bytes (flags bits 3 and
  // 4 plus one). The check is 0x5A xor flags xor each size byte. Example: a count of 2 with size
  // bytes 0x10 0x02 gives a size of 528, so pos advances by 532.
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> h;
  while (pos < b.data_size) {
    if (!decrypt_at(v, keys, b, pos, 2, h)) return b.data_size;
    std::uint8_t flags = h[0];
    std::size_t count = ((flags >> 3) & 3) + 1;
    // Both count bits set would mean four size bytes, which this chain does not allow.
    if (count == 4 || !decrypt_at(v, keys, b, pos + 2, count, h)) return b.data_size;
    std::uint8_t check = 0x5A ^ flags;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
      check ^= h[i];
      size |= std::uint64_t(h[i]) << (8 * i);
    }
    if (!decrypt_at(v, keys, b, pos + 1, 1, h) || h[0] != check) return b.data_size;
    pos += 2 + count + size;
    // Flag 0x40 marks the last block. min keeps a last block that claims to run past the data
    // within the data.
    if (flags & 0x40) return std::min(pos, b.data_size);
  }
  return b.data_size;
}

}  // namespace

std::optional<ClearHeader> clear_file_header(RarVersion version, const Block& b, std::uint64_t data_size) {
  if (!b.file.crypt) return std::nullopt;
  return version == RarVersion::V4 ? clear_v4(b, data_size) : clear_v5(b, data_size);
}

// A whole stored file with unpacked size 100 and 112 bytes of data gives 100. Split parts keep
// their full size.
std::uint64_t clear_data_size(VolumeFile& v, RarKeys& keys, const Block& b) {
  const FileFields& f = b.file;
  bool whole = !f.split_before && !f.split_after;
  if (f.stored && whole && !f.size_unknown) return std::min(f.unpacked_size, b.data_size);
  if (v.version == RarVersion::V5 && whole && !f.stored) return rar5_compressed_size(v, keys, b);
  return b.data_size;
}

std::vector<std::uint8_t> clear_main_header_v4(const Block& b) {
  std::vector<std::uint8_t> h = b.header;
  // A header shorter than seven bytes is given unchanged.
  if (h.size() >= 7) {
    put16(h, 3, get16(h, 3) & ~kMainEncryptedHeaders);
    seal_v4(h);
  }
  return h;
}

bool ClearStream::advance() {
  VolumeFile* v = nullptr;
  if (volumes_.get(volume_, v) != VolumeStatus::Ok) {
    next_ = Next::Done;
    return false;
  }
  if (next_ == Next::Signature) {
    // RAR 4 gives the prefix plus 00 (seven bytes), RAR 5 the prefix plus 01 00 (eight).
    std::size_t sig = v->version == RarVersion::V4 ? 7 : 8;
    pending_.assign(std::begin(kSignaturePrefix), std::end(kSignaturePrefix));
    pending_.push_back(v->version == RarVersion::V4 ? 0x00 : 0x01);
    if (sig == 8) pending_.push_back(0x00);
    pending_pos_ = 0;
    offset_ = v->start;
    next_ = Next::Block;
    return true;
  }
  for (;;) {
    BlockRead br = read_block(*v, offset_);
    // A read error ends this volume and, through failed_, makes read answer -1.
    if (br.status == BlockStatus::ReadError) failed_ = true;
    bool end = br.status != BlockStatus::Ok || br.block.kind == BlockKind::End;
    // offset_ moves only on Ok, so after damage it still points at the bad header, and the raw
    // rest is given from there.
    if (br.status == BlockStatus::Ok) offset_ = br.block.next_offset();
    if (br.status != BlockStatus::Ok && br.status != BlockStatus::End && br.status != BlockStatus::ReadError) {
      // A header that cannot be read: give the rest of the volume as it
      // stands, so that the decoder meets the damage where it is, as in a
      // plain archive.
      next_ = Next::Done;
      pending_.clear();
      pending_pos_ = 0;
      cipher_.reset();
      data_offset_ = offset_;
      // cipher_ is reset, so these bytes pass through as they are, up to the volume's length.
      data_left_ = give_left_ = offset_ < v->length ? v->length - offset_ : 0;
      return give_left_ > 0;
    }
    if (end) {
      // Give the end block itself, then go on in the next volume if the set
      // has one.
      next_ = volumes_.multi() && br.status != BlockStatus::ReadError ? Next::Signature : Next::Done;
      if (next_ == Next::Signature) ++volume_;
      // Here the status is End or ReadError, so this volume has nothing left to give. The call
      // goes straight on to the next volume's signature, or ends.
      if (br.status != BlockStatus::Ok) return next_ == Next::Signature && advance();
    }
    Block& b = br.block;
    // offset_ has already passed the encryption header, so the loop simply reads the next block.
    if (b.kind == BlockKind::Encryption) continue;
    pending_pos_ = 0;
    data_offset_ = b.data_offset;
    data_left_ = b.data_size;
    give_left_ = b.data_size;
    cipher_.reset();
    // An end block gives its header only.
    if (b.kind == BlockKind::End) data_left_ = give_left_ = 0;
    if (b.kind == BlockKind::Main && v->version == RarVersion::V4) {
      pending_ = clear_main_header_v4(b);
    } else if ((b.kind == BlockKind::File || b.kind == BlockKind::Service) && b.file.encrypted && b.file.crypt) {
      // give_left_ becomes the clear size, while data_left_ stays at the padded size. Whole cipher
      // blocks are then read and decrypted, but the padding is never given.
      auto clear = v->keys ? clear_file_header(v->version, b, clear_data_size(*v, *v->keys, b)) : std::nullopt;
      cipher_.emplace();
      // The stream stops with 0 rather than -1, because failed_ stays unset.
      if (!clear || !v->keys || !cipher_for(*v->keys, *b.file.crypt, *cipher_)) {
        // Cannot be made clear: end the stream here, as at damage.
        next_ = Next::Done;
        return false;
      }
      pending_ = std::move(clear->header);
      give_left_ = clear->data_size;
    } else {
      pending_ = std::move(b.header);
    }
    return true;
  }
}

// Refills chunk_ with up to 64 KiB from data_offset_, then gives from chunk_ no more than
// give_left_. The same cipher_ decrypts each refill in turn.
long ClearStream::read_data(std::span<std::uint8_t> buf) {
  if (chunk_pos_ == chunk_.size()) {
    VolumeFile* v = nullptr;
    if (volumes_.get(volume_, v) != VolumeStatus::Ok) return 0;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, 64 * 1024));
    chunk_.resize(want);
    std::size_t got = 0;
    while (got < want) {
      auto r = v->file->read_at(data_offset_ + got, std::span(chunk_).subspan(got));
      if (!r) {
        failed_ = true;
        return -1;
      }
      if (*r == 0) break;
      got += *r;
    }
    // read treats this 0 as the end of the stream.
    if (got == 0) return 0;  // the volume ends inside the data
    chunk_.resize(got);
    data_offset_ += got;
    data_left_ -= got;
    if (cipher_) {
      // A damaged size that is not whole blocks: the rest is zeros.
      chunk_.resize((chunk_.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
      if (!cipher_->decrypt(chunk_)) return 0;
    }
    chunk_pos_ = 0;
  }
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), chunk_.size() - chunk_pos_, give_left_}));
  std::memcpy(buf.data(), chunk_.data() + chunk_pos_, n);
  chunk_pos_ += n;
  give_left_ -= n;
  // The decrypted padding left in chunk_ is dropped so that the next block refills from its own
  // data.
  if (give_left_ == 0) {
    chunk_.clear();
    chunk_pos_ = 0;
  }
  return static_cast<long>(n);
}

// Each call gives from one source only, header or data, so short reads are normal.
long ClearStream::read(std::span<std::uint8_t> buf) {
  for (;;) {
    if (failed_) return -1;
    if (pending_pos_ < pending_.size()) {
      std::size_t n = std::min(buf.size(), pending_.size() - pending_pos_);
      std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      return static_cast<long>(n);
    }
    if (give_left_ > 0) {
      long n = read_data(buf);
      if (n != 0) return n;
      // A 0 from read_data means the volume ended inside the data or decryption failed. A -1 has
      // already been returned above.
      next_ = Next::Done;  // the data run past the end of the volume
      give_left_ = 0;
      return 0;
    }
    // advance may itself fail on a read error, so failed_ is checked again here.
    if (next_ == Next::Done || !advance()) return failed_ ? -1 : 0;
  }
}

}  // namespace hz::rar
