/*
 * Writes ZIP archives to a borrowed sink, counting the output position in offset_ itself.
 * start_file registers an Entry, reuses or builds a compressor, sets up AES and begins holding
 * data; write adds to the CRC and size, compresses into pending_, and emit_compressed encrypts
 * that and passes it to emit_data, which holds it or spills it behind a header without sizes.
 * end_file finishes the stream, appends the AES code, then writes a held entry under a complete
 * header, patches a streamed header in place, or appends a descriptor. finish ends the last entry
 * and writes the central directory from entries_; start_file, write, add_directory and finish fail
 * afterwards.
 */
#include "zip/zip_writer.h"

#include <algorithm>
#include <ctime>

#include "codec/crc32.h"
#include "io/random.h"
#include "zip/bytes.h"
#include "zip/compressors.h"
#include "zip/crypto.h"
#include "zip/extra.h"

namespace hz::zip {

namespace {

// Made-by: high byte 3 for Unix, low byte 63 for version 6.3 of the format.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
// Octal Unix modes, placed in the upper 16 bits of the external attributes; the low half can carry
// DOS attributes.
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirMode = 040755;
constexpr std::uint32_t kDosDirAttribute = 0x10;
constexpr int kAesStrength256 = 3;
// Compressed entries up to this size are held and written after their
// header, which then carries their sizes; larger ones stream behind a
// header whose sizes are filled in afterwards when the sink can seek, and
// otherwise end with a data descriptor.
constexpr std::size_t kHoldLimit = 4 << 20;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

std::uint16_t version_needed(bool large, bool aes, std::uint16_t method) {
  // The highest requirement wins: Zstandard needs 63, AES 51, ZIP64 fields 45, anything else 20.
  if (method == kMethodZstd) return 63;
  if (aes) return 51;
  if (large) return 45;
  return 20;
}

void put_aes_extra(std::vector<std::uint8_t>& out, std::uint16_t method) {
  // The AES extra field: ID, data size 7 (version 2, vendor 2, strength 1, method 2 bytes), so 11
  // bytes in all, as local_header and finish count.
  put16(out, 0x9901);
  put16(out, 7);
  put16(out, 2);  // AE-2: no CRC kept
  out.push_back('A');
  out.push_back('E');
  out.push_back(kAesStrength256);
  put16(out, method);
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_date_time_utc(std::int64_t unix_seconds) {
  std::time_t t = std::time_t(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  // Years before 1980 cannot be stored and become the earliest DOS date, month 1 day 1 with time
  // 0; the year field has 7 bits, so later years stop at 2107.
  if (year < 1980) return {std::uint16_t((0 << 9) | (1 << 5) | 1), 0};
  if (year > 2107) year = 2107;
  auto date = std::uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  auto time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return {date, time};
}

class ZipWriter::DataWriter final : public Writer {
 public:
  explicit DataWriter(ZipWriter& zip) : zip_(zip) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    // zip_.write takes the whole buffer or fails, so success reports every byte as written.
    auto r = zip_.write(buf);
    if (!r) {
      ZipError e = std::move(r).error();
      if (e.kind == ZipErrorKind::Io) return unexpected(std::move(e.io));
      return unexpected(IoError::make(IoErrorKind::InvalidData, e.text()));
    }
    return buf.size();
  }

 private:
  ZipWriter& zip_;
};

ZipWriter::ZipWriter(Writer& out) : out_(out), data_writer_(std::make_unique<DataWriter>(*this)) {}
ZipWriter::ZipWriter(BufferedWriter& out, FileWriter& file) : ZipWriter(static_cast<Writer&>(out)) {
  buffered_ = &out;
  // Only this constructor sets file_, whose presence makes large entries get their header
  // rewritten instead of a descriptor.
  file_ = &file;
}
ZipWriter::~ZipWriter() = default;

Writer& ZipWriter::data_writer() { return *data_writer_; }

ZipResult<void> ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  HZ_TRY_MAP(write_all(out_, bytes), ZipError::from_io);
  // offset_ counts every emitted byte; entry offsets and the directory position come from it, not
  // from the sink.
  offset_ += bytes.size();
  return {};
}

ZipResult<void> ZipWriter::emit_compressed(std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  if (aes_) HZ_TRY(aes_->encrypt(bytes));
  HZ_TRY(emit_data(bytes));
  bytes.clear();
  return {};
}

ZipResult<void> ZipWriter::emit_data(std::span<const std::uint8_t> bytes) {
  // compressed counts every byte of the entry's data: salt and verifier, compressed or encrypted
  // data, and the AES code.
  entries_.back().compressed += bytes.size();
  if (!holding_) return emit(bytes);
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  // Up to exactly kHoldLimit bytes stay held; one byte more spills.
  if (held_.size() <= kHoldLimit) return {};
  // Too large to hold: the header goes out without CRC and sizes, which are
  // filled in at the end or, when the sink cannot seek, follow the data in a
  // descriptor.
  holding_ = false;
  Entry& e = entries_.back();
  if (!file_) {
    e.flags |= kFlagDataDescriptor;
    e.descriptor = true;
  }
  // Nothing has been emitted since register_entry set e.offset, so the header lands exactly at
  // that offset.
  HZ_TRY(write_local_header(e, false));
  HZ_TRY(emit(held_));
  held_.clear();
  held_.shrink_to_fit();
  return {};
}

ZipResult<void> ZipWriter::check_open() {
  if (finished_)
    return unexpected(ZipError::from_io(IoError::make(IoErrorKind::InvalidInput, "archive already finished")));
  return {};
}

ZipResult<void> ZipWriter::register_entry(Entry e) {
  // Names are compared as given, so "dir" and "dir/" differ.
  if (names_.count(e.name)) return unexpected(ZipError::invalid("Duplicate filename: " + e.name));
  if (e.name.size() > 0xFFFF) return unexpected(ZipError::invalid("File name is too long"));
  if (!is_ascii(e.name)) e.flags |= kFlagUtf8;
  e.offset = offset_;
  names_.insert(e.name);
  entries_.push_back(std::move(e));
  return {};
}

ZipResult<void> ZipWriter::write_local_header(const Entry& e, bool known) { return emit(local_header(e, known)); }

ZipResult<void> ZipWriter::rewrite_local_header(const Entry& e) {
  // Everything written so far goes to the file first; the header has the
  // same length as the one it replaces, since the ZIP64 field was reserved.
  HZ_TRY_MAP(buffered_->flush(), ZipError::from_io);
  // After the flush the file position is the end of everything emitted, and back is how far the
  // header lies behind it. Example: offset_ 10000, e.offset 2000, file at 10000: seek to 2000.
  std::uint64_t end = HZ_TRY_MAP(file_->seek(SeekFrom::Current, 0), ZipError::from_io);
  std::uint64_t back = offset_ - e.offset;
  if (back > end)
    return unexpected(ZipError::from_io(IoError::make(IoErrorKind::InvalidInput, "entry header is not in the file")));
  HZ_TRY_MAP(file_->seek(SeekFrom::Start, std::int64_t(end - back)), ZipError::from_io);
  // The new header has the same length as the first: name, large and aes are unchanged and only
  // the values differ.
  HZ_TRY_MAP(write_all(*file_, local_header(e, true)), ZipError::from_io);
  HZ_TRY_MAP(file_->seek(SeekFrom::Start, std::int64_t(end)), ZipError::from_io);
  return {};
}

std::vector<std::uint8_t> ZipWriter::local_header(const Entry& e, bool known) const {
  // Without known sizes the header's CRC and sizes are zero; a ZIP64 header
  // keeps its sizes in the extra field.
  std::vector<std::uint8_t> h;
  h.reserve(30 + e.name.size() + 40);
  put32(h, kLocalHeaderSig);
  put16(h, version_needed(e.large, e.aes, e.real_method));
  put16(h, e.flags);
  put16(h, e.method);
  put16(h, e.time);
  put16(h, e.date);
  put32(h, known ? e.crc : 0);
  put32(h, e.large ? kMax32 : known ? std::uint32_t(e.compressed) : 0);
  put32(h, e.large ? kMax32 : known ? std::uint32_t(e.uncompressed) : 0);
  put16(h, std::uint16_t(e.name.size()));
  // 20 bytes: a 4-byte field header and two 8-byte sizes, present whenever large is set, even
  // before the sizes are known.
  std::size_t extra_len = (e.large ? 20 : 0) + (e.aes ? 11 : 0);
  put16(h, std::uint16_t(extra_len));
  put_bytes(h, std::span(reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size()));
  if (e.large) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, known ? e.uncompressed : 0);
    put64(h, known ? e.compressed : 0);
  }
  if (e.aes) put_aes_extra(h, e.real_method);
  return h;
}

ZipResult<void> ZipWriter::start_file(std::string_view name, const FileOptions& options) {
  HZ_TRY(check_open());
  if (in_file_) HZ_TRY(end_file());
  Entry e;
  e.name = std::string(name);
  e.real_method = options.method;
  e.large = options.large_file;
  e.aes = options.password && !options.password->empty();
  e.method = e.aes ? kMethodAes : options.method;
  e.flags = e.aes ? kFlagEncrypted : 0;
  e.external = kFileMode << 16;
  auto [date, time] = options.dos_date_time.value_or(dos_date_time_utc(std::time(nullptr)));
  e.date = date;
  e.time = time;

  std::tuple settings{options.method, options.level, options.threads};
  std::unique_ptr<Compressor> compressor;
  // The previous compressor is reused when method, level and threads match; restart prepares it
  // for a new stream.
  if (compressor_ && compressor_settings_ == settings) {
    HZ_TRY(compressor_->restart(options.size_hint));
    compressor = std::move(compressor_);
  } else {
    compressor = HZ_TRY(make_compressor(options.method, options.level, options.threads));
    HZ_TRY(compressor->restart(options.size_hint));
  }
  std::unique_ptr<AesCtx> aes;
  std::vector<std::uint8_t> salt_verifier;
  if (e.aes) {
    salt_verifier.resize(aes_salt_size(kAesStrength256) + kAesVerifierSize);
    std::span<std::uint8_t> salt(salt_verifier.data(), aes_salt_size(kAesStrength256));
    HZ_TRY_MAP(system_random(salt), ZipError::from_io);
    // The salt is random; the verifier space right after it is handed to AesCtx::create, and both
    // go out as the entry's first data.
    aes = HZ_TRY(AesCtx::create(kAesStrength256, *options.password, salt, salt_verifier.data() + salt.size()));
  }
  // All fallible setup comes before registration, so a failure there records no entry.
  HZ_TRY(register_entry(std::move(e)));
  compressor_ = std::move(compressor);
  compressor_settings_ = settings;
  aes_ = std::move(aes);
  in_file_ = true;
  holding_ = true;
  held_.clear();
  return emit_data(salt_verifier);
}

ZipResult<void> ZipWriter::write(std::span<const std::uint8_t> data) {
  HZ_TRY(check_open());
  if (!in_file_)
    return unexpected(ZipError::from_io(IoError::make(IoErrorKind::InvalidInput, "no file entry started")));
  Entry& e = entries_.back();
  e.crc = codec::crc32_update(e.crc, data);
  e.uncompressed += data.size();
  // 0xFFFFFFFF itself is refused, since in a 32-bit field it is the ZIP64 marker.
  if (!e.large && e.uncompressed >= kMax32)
    return unexpected(
        ZipError::from_io(IoError::make(IoErrorKind::InvalidInput, "Large file option has not been set")));
  HZ_TRY(compressor_->compress(data, pending_, false));
  return emit_compressed(pending_);
}

ZipResult<void> ZipWriter::end_file() {
  // Cleared first so that after a failure below, write reports that no entry is started instead of
  // adding to a half-ended one.
  in_file_ = false;
  HZ_TRY(compressor_->compress({}, pending_, true));
  HZ_TRY(emit_compressed(pending_));
  if (aes_) {
    auto mac = HZ_TRY(aes_->mac());
    HZ_TRY(emit_data(mac));
    entries_.back().crc = 0;  // AE-2 keeps no CRC: the code authenticates the data
    aes_.reset();
  }
  Entry& e = entries_.back();
  if (!e.large && e.compressed >= kMax32)
    return unexpected(
        ZipError::from_io(IoError::make(IoErrorKind::InvalidInput, "Large file option has not been set")));
  if (holding_) {
    // Small enough to have been held: the header carries the real sizes.
    holding_ = false;
    HZ_TRY(write_local_header(e, true));
    HZ_TRY(emit(held_));
    held_.clear();
    return {};
  }
  // Spilled without a descriptor means file_ is set, so the header is patched in place.
  if (!e.descriptor) return rewrite_local_header(e);
  std::vector<std::uint8_t> d;
  put32(d, kDataDescriptorSig);
  put32(d, e.crc);
  if (e.large) {
    put64(d, e.compressed);
    put64(d, e.uncompressed);
  } else {
    put32(d, std::uint32_t(e.compressed));
    put32(d, std::uint32_t(e.uncompressed));
  }
  return emit(d);
}

ZipResult<void> ZipWriter::add_directory(std::string_view name) {
  HZ_TRY(check_open());
  if (in_file_) HZ_TRY(end_file());
  Entry e;
  e.name = std::string(name);
  if (e.name.empty() || (e.name.back() != '/' && e.name.back() != '\\')) e.name += '/';
  // A directory has no data, so its header is complete at once with zero sizes; no entry stays
  // open.
  e.method = e.real_method = kMethodStore;
  e.external = (kDirMode << 16) | kDosDirAttribute;
  auto [date, time] = dos_date_time_utc(std::time(nullptr));
  e.date = date;
  e.time = time;
  HZ_TRY(register_entry(std::move(e)));
  return write_local_header(entries_.back(), true);
}

ZipResult<void> ZipWriter::finish() {
  HZ_TRY(check_open());
  if (in_file_) HZ_TRY(end_file());
  finished_ = true;

  std::uint64_t cd_start = offset_;
  std::vector<std::uint8_t> cd;
  for (const Entry& e : entries_) {
    // The central header decides ZIP64 per field from final values, so an entry written without
    // large whose offset passed 4 GiB still gets an offset field.
    bool big_u = e.large || e.uncompressed >= kMax32;
    bool big_c = e.large || e.compressed >= kMax32;
    bool big_o = e.offset >= kMax32;
    std::size_t zip64_len = (big_u ? 8 : 0) + (big_c ? 8 : 0) + (big_o ? 8 : 0);
    // ZIP64 extra size: 4 header bytes plus 8 per field. Example: only a large offset gives 12;
    // large alone gives 20, or 28 with a large offset.
    std::size_t extra_len = (zip64_len ? 4 + zip64_len : 0) + (e.aes ? 11 : 0);
    put32(cd, kCentralHeaderSig);
    put16(cd, kMadeByUnix);
    put16(cd, version_needed(big_u || big_c || big_o, e.aes, e.real_method));
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, e.time);
    put16(cd, e.date);
    put32(cd, e.crc);
    put32(cd, big_c ? kMax32 : std::uint32_t(e.compressed));
    put32(cd, big_u ? kMax32 : std::uint32_t(e.uncompressed));
    put16(cd, std::uint16_t(e.name.size()));
    put16(cd, std::uint16_t(extra_len));
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, e.external);
    put32(cd, big_o ? kMax32 : std::uint32_t(e.offset));
    put_bytes(cd, std::span(reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size()));
    if (zip64_len) {
      put16(cd, 0x0001);
      put16(cd, std::uint16_t(zip64_len));
      // Only the fields marked big follow, in the order uncompressed, compressed, offset.
      if (big_u) put64(cd, e.uncompressed);
      if (big_c) put64(cd, e.compressed);
      if (big_o) put64(cd, e.offset);
    }
    if (e.aes) put_aes_extra(cd, e.real_method);
    if (cd.size() >= 1 << 20) {
      HZ_TRY(emit(cd));
      cd.clear();
    }
  }
  HZ_TRY(emit(cd));
  cd.clear();
  std::uint64_t cd_size = offset_ - cd_start;
  std::uint64_t count = entries_.size();

  std::vector<std::uint8_t> end;
  // 0xFFFF and 0xFFFFFFFF are markers in the classic record, so reaching them already needs ZIP64.
  bool zip64 = count >= 0xFFFF || cd_size >= kMax32 || cd_start >= kMax32;
  if (zip64) {
    std::uint64_t record_at = offset_;
    put32(end, kZip64EndRecordSig);
    // 44 bytes follow: two 2-byte versions, two 4-byte disk numbers and four 8-byte fields.
    put64(end, 44);  // size of the rest of the record
    put16(end, kMadeByUnix);
    put16(end, 45);
    put32(end, 0);  // this disk
    put32(end, 0);  // disk with the directory
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_start);
    put32(end, kZip64LocatorSig);
    put32(end, 0);
    put64(end, record_at);
    put32(end, 1);  // total disks
  }
  put32(end, kEndRecordSig);
  put16(end, 0);
  put16(end, 0);
  // Values too big for the classic record saturate to the markers that send readers to the ZIP64
  // record.
  put16(end, std::uint16_t(std::min<std::uint64_t>(count, 0xFFFF)));
  put16(end, std::uint16_t(std::min<std::uint64_t>(count, 0xFFFF)));
  put32(end, std::uint32_t(std::min<std::uint64_t>(cd_size, kMax32)));
  put32(end, std::uint32_t(std::min<std::uint64_t>(cd_start, kMax32)));
  put16(end, 0);  // comment
  return emit(end);
}

}  // namespace hz::zip
