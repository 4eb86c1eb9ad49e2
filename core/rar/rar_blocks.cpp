#include "rar/rar_blocks.h"

#include <algorithm>
#include <vector>

#include "codec/crc32.h"
#include "records.h"
#include "utf16.h"

namespace hz::rar {

namespace {

// Bounds-checked little-endian reads over one header's bytes; a read past
// the end sets `bad` and yields 0.
struct Cursor {
  std::span<const std::uint8_t> b;
  std::size_t pos = 0;
  bool bad = false;

  std::size_t left() const { return pos <= b.size() ? b.size() - pos : 0; }
  bool need(std::size_t n) {
    if (bad || left() < n) {
      bad = true;
      return false;
    }
    return true;
  }
  std::uint64_t le(int n) {
    if (!need(static_cast<std::size_t>(n))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t(b[pos + static_cast<std::size_t>(i)]) << (8 * i);
    pos += static_cast<std::size_t>(n);
    return v;
  }
  // RAR 5 variable-length integer: 7 bits a byte, high bit means more.
  std::uint64_t vint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!need(1)) return 0;
      std::uint8_t byte = b[pos++];
      v |= std::uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return v;
    }
    bad = true;
    return 0;
  }
  std::string_view text(std::size_t n) {
    if (!need(n)) return {};
    std::string_view s(reinterpret_cast<const char*>(b.data() + pos), n);
    pos += n;
    return s;
  }
};

// Reads up to n bytes at offset; fewer only at the end of the file.
IoResult<std::vector<std::uint8_t>> read_some(VolumeFile& v, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out;
  if (offset >= v.length) return out;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, v.length - offset));
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    auto r = v.file->read_at(offset + got, std::span(out).subspan(got));
    if (!r) return unexpected(std::move(r).error());
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

constexpr std::uint16_t kFileSplitBefore = 0x0001;
constexpr std::uint16_t kFileSplitAfter = 0x0002;
constexpr std::uint16_t kFileEncrypted = 0x0004;
constexpr std::uint16_t kFileSolid = 0x0010;
constexpr std::uint16_t kFileDirMask = 0x00E0;
constexpr std::uint16_t kFileLarge = 0x0100;
constexpr std::uint16_t kFileUnicode = 0x0200;
constexpr std::uint16_t kFileSalt = 0x0400;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint32_t kHostUnix = 3;

BlockRead damaged() { return {BlockStatus::Damaged, {}}; }

constexpr std::uint64_t round_up_block(std::uint64_t n) { return (n + kAesBlock - 1) / kAesBlock * kAesBlock; }

// Reads `size` bytes at offset and decrypts them with a fresh cipher (so a
// header can be read once for its length and again whole).
BlockStatus read_decrypted(VolumeFile& v, const CryptParams& p, std::uint64_t offset, std::size_t size,
                           std::vector<std::uint8_t>& out) {
  auto bytes = read_some(v, offset, size);
  if (!bytes) return BlockStatus::ReadError;
  if (bytes->size() < size) return BlockStatus::Damaged;
  CbcDecryptor cipher;
  if (!cipher_for(*v.keys, p, cipher)) return BlockStatus::UnknownEncryption;
  if (!cipher.decrypt(*bytes)) return BlockStatus::Damaged;
  out = std::move(*bytes);
  return BlockStatus::Ok;
}

// The largest RAR 5 header read.
constexpr std::size_t kMaxHeaderSize = 2u << 20;

// The length of a RAR 5 header from its first bytes: the checksum, then
// the size as a variable-length integer. 0 when they cannot be a header.
std::size_t header_length_v5(std::span<const std::uint8_t> first) {
  Cursor c{first, 4};
  std::uint64_t size = c.vint();
  if (c.bad || size == 0 || size > kMaxHeaderSize) return 0;
  return c.pos + static_cast<std::size_t>(size);
}

// How long a header is from its first bytes; 0 when they cannot start one.
using HeaderLength = std::size_t (*)(std::span<const std::uint8_t> first);

std::size_t header_length_v4(std::span<const std::uint8_t> first) {
  if (first.size() < 7) return 0;
  std::size_t size = first[5] | std::size_t(first[6]) << 8;
  return size < 7 ? 0 : size;
}

// A header that does not hold together. With encrypted headers and no
// check value (always so in RAR 4), a wrong password shows this way: it is
// taken for one until a header has decrypted well.
BlockStatus bad_header(const VolumeFile& v, bool encrypted) {
  if (encrypted && !v.header_crypt->has_check && v.headers_decrypted == 0) return BlockStatus::BadPassword;
  return BlockStatus::Damaged;
}

// The clear bytes of the header at offset and how much of the volume it
// takes. An encrypted header has its salt (RAR 4) or IV (RAR 5) before it
// and is padded to whole cipher blocks.
BlockStatus read_header_bytes(VolumeFile& v, std::uint64_t offset, HeaderLength length, std::vector<std::uint8_t>& out,
                              std::uint64_t& span) {
  if (v.header_crypt && offset != v.start) {
    const std::size_t prefix = v.header_crypt->rar5 ? kAesBlock : kRar3SaltSize;
    auto head = read_some(v, offset, prefix + kAesBlock);
    if (!head) return BlockStatus::ReadError;
    if (head->empty()) return BlockStatus::End;
    if (head->size() < prefix + kAesBlock) return BlockStatus::Damaged;
    if (!v.keys) return BlockStatus::NeedPassword;
    CryptParams p = *v.header_crypt;
    std::copy_n(head->begin(), prefix, p.rar5 ? p.iv.begin() : p.salt3.begin());
    std::vector<std::uint8_t> first;
    BlockStatus st = read_decrypted(v, p, offset + prefix, kAesBlock, first);
    if (st != BlockStatus::Ok) return st;
    std::size_t total = length(first);
    if (total == 0) return bad_header(v, true);
    auto padded = static_cast<std::size_t>(round_up_block(total));
    st = read_decrypted(v, p, offset + prefix, padded, out);
    if (st == BlockStatus::Damaged) return bad_header(v, true);
    if (st != BlockStatus::Ok) return st;
    out.resize(total);
    span = prefix + padded;
    return BlockStatus::Ok;
  }
  auto head = read_some(v, offset, 7);
  if (!head) return BlockStatus::ReadError;
  if (head->empty()) return BlockStatus::End;
  std::size_t total = length(*head);
  if (total == 0) return BlockStatus::Damaged;
  auto bytes = read_some(v, offset, total);
  if (!bytes) return BlockStatus::ReadError;
  if (bytes->size() < total) return BlockStatus::Damaged;
  out = std::move(*bytes);
  span = total;
  return BlockStatus::Ok;
}

BlockRead read_block_v4(VolumeFile& v, std::uint64_t offset) {
  bool encrypted = v.header_crypt && offset != v.start;
  std::vector<std::uint8_t> bytes;
  std::uint64_t span = 0;
  BlockStatus st = read_header_bytes(v, offset, header_length_v4, bytes, span);
  if (st != BlockStatus::Ok) return {st, {}};
  std::span<const std::uint8_t> all(bytes);
  Cursor c0{all};
  auto head_crc = static_cast<std::uint16_t>(c0.le(2));
  auto type = static_cast<std::uint8_t>(c0.le(1));
  auto flags = static_cast<std::uint16_t>(c0.le(2));
  if ((codec::crc32_update(0, all.subspan(2)) & 0xFFFF) != head_crc) return {bad_header(v, encrypted), {}};
  if (encrypted) ++v.headers_decrypted;

  Cursor c{all, 7};
  Block blk;
  blk.offset = offset;
  blk.data_offset = offset + span;
  blk.header = std::move(bytes);
  bool file_like = type == 0x74 || type == 0x7A;
  if ((flags & kLongBlock) && !file_like) blk.data_size = c.le(4);
  switch (type) {
    case 0x73:
      blk.kind = BlockKind::Main;
      blk.main_flags = flags;
      if (flags & kMainEncryptedHeaders) v.header_crypt = CryptParams{};
      return {BlockStatus::Ok, blk};
    case 0x7B:
      blk.kind = BlockKind::End;
      blk.more_volumes = flags & 0x0001;
      return {BlockStatus::Ok, blk};
    default:
      break;
  }
  if (!file_like) {
    blk.kind = BlockKind::Other;
    return {BlockStatus::Ok, blk};
  }
  blk.kind = type == 0x74 ? BlockKind::File : BlockKind::Service;
  FileFields& f = blk.file;
  std::uint64_t pack_lo = c.le(4);
  std::uint64_t unp_lo = c.le(4);
  f.host_os = static_cast<std::uint32_t>(c.le(1));
  f.crc = static_cast<std::uint32_t>(c.le(4));
  c.le(4);  // time
  f.unpack_version = static_cast<std::uint8_t>(c.le(1));
  auto method = static_cast<std::uint8_t>(c.le(1));
  auto name_size = static_cast<std::size_t>(c.le(2));
  f.attributes = static_cast<std::uint32_t>(c.le(4));
  std::uint64_t pack_hi = 0, unp_hi = 0;
  if (flags & kFileLarge) {
    pack_hi = c.le(4);
    unp_hi = c.le(4);
  }
  std::string_view raw = c.text(name_size);
  Rar3Salt salt{};
  if (flags & kFileSalt)
    for (auto& b : salt) b = static_cast<std::uint8_t>(c.le(1));
  if (c.bad) return damaged();
  blk.data_size = pack_lo | pack_hi << 32;
  f.unpacked_size = unp_lo | unp_hi << 32;
  f.size_unknown = unp_lo == 0xFFFFFFFF && unp_hi == 0xFFFFFFFF;
  f.split_before = flags & kFileSplitBefore;
  f.split_after = flags & kFileSplitAfter;
  f.encrypted = flags & kFileEncrypted;
  // RAR 2.9 and later encrypt with AES and a salt; the older ciphers are
  // not read here.
  if (f.encrypted && (flags & kFileSalt) && f.unpack_version >= 29) {
    f.crypt = CryptParams{};
    f.crypt->salt3 = salt;
  }
  f.solid = flags & kFileSolid;
  f.is_dir = (flags & kFileDirMask) == kFileDirMask;
  f.method = method;
  f.stored = method == 0x30;
  if ((f.host_os == kHostUnix || f.host_os == 5) && (f.attributes & 0xF000) == 0xA000) f.link = LinkKind::Symlink;

  std::string name;
  if (flags & kFileUnicode) {
    auto zero = raw.find('\0');
    if (zero == std::string_view::npos) {
      name = std::string(raw);  // UTF-8 as it stands
    } else {
      name = decode_rar4_unicode_name(raw.substr(0, zero), raw.substr(zero + 1));
      if (name.empty()) name = std::string(raw.substr(0, zero));
    }
  } else {
    name = std::string(raw);
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  f.name = std::move(name);
  return {BlockStatus::Ok, blk};
}

// RAR 5 header types and flags.
constexpr std::uint64_t kHeadMain = 1, kHeadFile = 2, kHeadService = 3, kHeadCrypt = 4, kHeadEnd = 5;
constexpr std::uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kDataBefore = 0x0008, kDataAfter = 0x0010;

// The fields the archive encryption header and the file encryption record
// share: version, flags, iteration count, salt, the IV (records only) and
// the password check value. False for a version other than AES-256 or an
// iteration count past the limit.
bool read_crypt_fields(Cursor& c, bool with_iv, CryptParams& p) {
  std::uint64_t version = c.vint();
  std::uint64_t flags = c.vint();
  p.rar5 = true;
  p.kdf_count = static_cast<unsigned>(c.le(1));
  for (auto& b : p.salt5) b = static_cast<std::uint8_t>(c.le(1));
  if (with_iv)
    for (auto& b : p.iv) b = static_cast<std::uint8_t>(c.le(1));
  if (flags & 0x0001) {
    p.has_check = true;
    for (auto& b : p.check) b = static_cast<std::uint8_t>(c.le(1));
    std::array<std::uint8_t, 4> sum{};
    for (auto& b : sum) b = static_cast<std::uint8_t>(c.le(1));
    // A check value that fails its own checksum is damaged: decide nothing by it.
    if (rar5_check_sum(p.check) != sum) p.has_check = false;
  }
  p.tweaked_checksums = flags & 0x0002;
  return version == 0 && p.kdf_count <= kRar5MaxKdfCount;
}

// The file encryption record. One that cannot be used leaves the entry
// encrypted in a way that is not known here.
void read_file_crypt(Cursor r, FileFields& f) {
  CryptParams p;
  if (read_crypt_fields(r, true, p) && !r.bad) f.crypt = p;
}

void read_file_extras(Cursor c, FileFields& f) {
  while (c.left() > 0 && !c.bad) {
    std::uint64_t size = c.vint();
    if (c.bad || size == 0 || size > c.left()) return;
    Cursor r{c.b.subspan(c.pos, static_cast<std::size_t>(size))};
    c.pos += static_cast<std::size_t>(size);
    std::uint64_t type = r.vint();
    if (type == 0x01) {
      f.encrypted = true;
      read_file_crypt(r, f);
    } else if (type == 0x02) {
      if (r.vint() == 0 && r.need(32)) {
        std::array<std::uint8_t, 32> h{};
        std::copy_n(r.b.begin() + static_cast<std::ptrdiff_t>(r.pos), 32, h.begin());
        f.blake2 = h;
      }
    } else if (type == 0x05) {
      std::uint64_t kind = r.vint();
      r.vint();  // flags
      auto len = static_cast<std::size_t>(r.vint());
      std::string_view target = r.text(len);
      if (r.bad) continue;
      f.link = kind <= 3 ? LinkKind::Symlink : kind == 4 ? LinkKind::Hardlink : LinkKind::FileCopy;
      if (kind == 0 || kind > 5) f.link = LinkKind::None;
      f.link_target = std::string(target);
    }
  }
}

// The archive encryption header: from here on every header is encrypted
// with the key it names. With a password the key is made now and checked
// against the header's check value.
BlockStatus read_crypt_header(VolumeFile& v, Cursor& c) {
  CryptParams p;
  bool known = read_crypt_fields(c, false, p);
  if (c.bad) return BlockStatus::Damaged;
  if (!known) return BlockStatus::UnknownEncryption;
  v.header_crypt = p;
  if (!v.keys) return BlockStatus::Ok;
  const Rar5Key* k = v.keys->rar5(p.salt5, p.kdf_count);
  if (!k) return BlockStatus::UnknownEncryption;
  if (p.has_check && k->check != p.check) return BlockStatus::BadPassword;
  return BlockStatus::Ok;
}

BlockRead read_block_v5(VolumeFile& v, std::uint64_t offset) {
  bool encrypted = v.header_crypt && offset != v.start;
  std::vector<std::uint8_t> bytes;
  std::uint64_t span = 0;
  BlockStatus st = read_header_bytes(v, offset, header_length_v5, bytes, span);
  if (st != BlockStatus::Ok) return {st, {}};
  std::span<const std::uint8_t> all(bytes);
  auto head_crc = static_cast<std::uint32_t>(Cursor{all}.le(4));
  if (codec::crc32_update(0, all.subspan(4)) != head_crc) return {bad_header(v, encrypted), {}};
  if (encrypted) ++v.headers_decrypted;
  Cursor c0{all, 4};
  c0.vint();
  std::size_t vint_len = c0.pos - 4;

  Cursor c{all.subspan(4 + vint_len)};
  Block blk;
  blk.offset = offset;
  blk.data_offset = offset + span;
  std::uint64_t type = c.vint();
  std::uint64_t flags = c.vint();
  std::uint64_t extra_size = (flags & kHasExtra) ? c.vint() : 0;
  blk.data_size = (flags & kHasData) ? c.vint() : 0;
  if (c.bad || extra_size > c.b.size()) return damaged();
  std::size_t extra_at = c.b.size() - static_cast<std::size_t>(extra_size);

  switch (type) {
    case kHeadMain: {
      blk.kind = BlockKind::Main;
      std::uint64_t af = c.vint();
      if (af & 0x0002) blk.volume_number = c.vint();
      if (af & 0x0001) blk.main_flags |= kMainVolume | kMainNewNumbering;
      if ((af & 0x0001) && blk.volume_number == 0) blk.main_flags |= kMainFirstVolume;
      if (af & 0x0004) blk.main_flags |= kMainSolid;
      if (af & 0x0008) blk.main_flags |= kMainRecovery;
      if (af & 0x0010) blk.main_flags |= kMainLocked;
      if (extra_size > 0) {
        Cursor e{c.b.subspan(extra_at)};
        e.vint();  // the record's size
        blk.main_extra_type = e.vint();
      }
      break;
    }
    case kHeadEnd:
      blk.kind = BlockKind::End;
      blk.more_volumes = c.vint() & 0x0001;
      break;
    case kHeadCrypt: {
      blk.kind = BlockKind::Encryption;
      BlockStatus cs = read_crypt_header(v, c);
      if (cs != BlockStatus::Ok) return {cs, {}};
      break;
    }
    case kHeadFile:
    case kHeadService: {
      blk.kind = type == kHeadFile ? BlockKind::File : BlockKind::Service;
      FileFields& f = blk.file;
      std::uint64_t ff = c.vint();
      f.unpacked_size = c.vint();
      f.attributes = static_cast<std::uint32_t>(c.vint());
      if (ff & 0x0002) c.le(4);  // mtime
      if (ff & 0x0004) f.crc = static_cast<std::uint32_t>(c.le(4));
      std::uint64_t info = c.vint();
      f.host_os = static_cast<std::uint32_t>(c.vint());
      auto name_len = static_cast<std::size_t>(c.vint());
      std::string_view name = c.text(name_len);
      if (c.bad || c.pos > extra_at) return damaged();
      f.name = std::string(name);
      f.is_dir = ff & 0x0001;
      f.size_unknown = ff & 0x0008;
      f.method = static_cast<std::uint8_t>((info >> 7) & 7);
      f.algorithm = static_cast<std::uint8_t>(info & 0x3F);
      f.dictionary_bits = static_cast<std::uint8_t>((info >> 10) & 15);
      f.stored = f.method == 0;
      f.split_before = flags & kDataBefore;
      f.split_after = flags & kDataAfter;
      read_file_extras(Cursor{c.b.subspan(extra_at)}, f);
      break;
    }
    default:
      blk.kind = BlockKind::Other;
      break;
  }
  if (c.bad) return damaged();
  blk.header = std::move(bytes);
  return {BlockStatus::Ok, blk};
}

}  // namespace

SignatureStatus find_signature(VolumeFile& v) {
  auto head = read_some(v, 0, static_cast<std::size_t>(std::min<std::uint64_t>(v.length, kMaxSfxSize + 8)));
  if (!head) return SignatureStatus::ReadError;
  const auto& b = *head;
  auto it = b.begin();
  while (true) {
    it = std::search(it, b.end(), std::begin(kSignaturePrefix), std::end(kSignaturePrefix));
    if (it == b.end()) return SignatureStatus::NotRar;
    auto at = static_cast<std::size_t>(it - b.begin());
    if (at + 7 <= b.size() && b[at + 6] == 0x00) {
      v.version = RarVersion::V4;
      v.start = at + 7;
      return SignatureStatus::Found;
    }
    if (at + 8 <= b.size() && b[at + 6] == 0x01 && b[at + 7] == 0x00) {
      v.version = RarVersion::V5;
      v.start = at + 8;
      return SignatureStatus::Found;
    }
    ++it;
  }
}

BlockRead read_block(VolumeFile& v, std::uint64_t offset) {
  BlockRead r = v.version == RarVersion::V4 ? read_block_v4(v, offset) : read_block_v5(v, offset);
  // A data size that would wrap the next offset round cannot be right.
  if (r.status == BlockStatus::Ok && r.block.data_size > UINT64_MAX - r.block.data_offset) return damaged();
  return r;
}

std::string decode_rar4_unicode_name(std::string_view plain, std::string_view packed) {
  // The packed form: a high byte shared by many characters, then groups of
  // four two-bit opcodes, each followed by its operands.
  std::vector<std::uint16_t> out;
  std::size_t pos = 0;
  auto byte = [&](bool& ok) -> std::uint8_t {
    if (pos >= packed.size()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(packed[pos++]);
  };
  bool ok = true;
  std::uint8_t high = byte(ok);
  std::uint8_t flags = 0;
  int flag_bits = 0;
  const std::size_t max_len = 0x10000;
  while (ok && pos < packed.size() && out.size() < max_len) {
    if (flag_bits == 0) {
      flags = byte(ok);
      flag_bits = 8;
    }
    flag_bits -= 2;
    switch ((flags >> flag_bits) & 3) {
      case 0: {
        std::uint8_t lo = byte(ok);
        if (ok) out.push_back(lo);
        break;
      }
      case 1: {
        std::uint8_t lo = byte(ok);
        if (ok) out.push_back(static_cast<std::uint16_t>(lo | high << 8));
        break;
      }
      case 2: {
        std::uint8_t lo = byte(ok);
        std::uint8_t hi = byte(ok);
        if (ok) out.push_back(static_cast<std::uint16_t>(lo | hi << 8));
        break;
      }
      default: {
        std::uint8_t len = byte(ok);
        if (!ok) break;
        if (len & 0x80) {
          std::uint8_t correction = byte(ok);
          for (int n = (len & 0x7F) + 2; ok && n > 0 && out.size() < plain.size(); --n) {
            auto base = static_cast<std::uint8_t>(plain[out.size()]);
            out.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(base + correction) | high << 8));
          }
        } else {
          for (int n = len + 2; n > 0 && out.size() < plain.size(); --n)
            out.push_back(static_cast<std::uint8_t>(plain[out.size()]));
        }
        break;
      }
    }
  }
  return utf16_to_utf8(out);
}

}  // namespace hz::rar
