/*
 * Serialises 7z header records through Out, which appends little-endian integers, 7z
 * variable-length numbers, top-bit-first bit vectors and size-prefixed properties to one byte
 * vector. build_header writes pack, unpack and substreams info, then the files record.
 * build_encoded_header writes only pack and unpack info for one folder. build_start_header packs
 * the next header's place and CRC into 32 bytes. Each writer appends in call order and closes its
 * record with kEnd.
 */
#include "sevenz/header_writer.h"

#include <algorithm>
#include <span>

#include "codec/crc32.h"
#include "sevenz/format_ids.h"
#include "utf16.h"

namespace hz::sevenz {

namespace {

class Out {
 public:
  std::vector<std::uint8_t> bytes;

  void byte(std::uint8_t b) { bytes.push_back(b); }
  void raw(std::span<const std::uint8_t> s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // The 7z variable-length number: the count of leading one bits of the first
  // byte tells how many little-endian bytes follow; the rest of the first
  // byte holds the high bits.
  void number(std::uint64_t v) {
    // extra counts the bytes after the first and grows while v needs more than 7 * (extra + 1)
    // bits. For v = 300 it stops at 1 and the output is 0x81 0x2C: the top bit marks one extra
    // byte, the low 0x01 is 300 >> 8, and 0x2C is 300 & 0xFF.
    int extra = 0;
    while (extra < 8 && v >= (std::uint64_t(1) << (7 * (extra + 1)))) ++extra;
    // From 2^56 up, the full form is used: 0xFF, then all eight bytes.
    if (extra == 8) {
      byte(0xFF);
      u64(v);
      return;
    }
    // Cut to a byte, 0xFF00 >> extra leaves extra one bits on top and a zero below them. The high
    // bits of v fit under that zero because v < 2^(7 * (extra + 1)).
    std::uint8_t first = static_cast<std::uint8_t>(0xFF00 >> extra);
    first |= static_cast<std::uint8_t>(v >> (8 * extra));
    byte(first);
    for (int i = 0; i < extra; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bits(const std::vector<bool>& v) {
    // Bits fill each byte from the top bit down, and the last byte is zero-padded, so {1, 0, 1}
    // becomes 0xA0.
    std::uint8_t cur = 0;
    int n = 0;
    for (bool b : v) {
      cur = static_cast<std::uint8_t>(cur | (b ? 0x80 >> n : 0));
      if (++n == 8) {
        byte(cur);
        cur = 0;
        n = 0;
      }
    }
    if (n) byte(cur);
  }
  // A property with its size in front.
  void property(std::uint8_t id, const Out& body) {
    byte(id);
    number(body.bytes.size());
    raw(body.bytes);
  }
};

void write_folder(Out& o, const WriterFolder& f) {
  o.number(f.coders.size());
  for (const auto& c : f.coders) {
    // The low bits hold the method id's length and 0x20 marks attached properties. No
    // complex-coder flag is set, so each coder has one input and one output.
    std::uint8_t flags = static_cast<std::uint8_t>(c.method.size());
    if (!c.props.empty()) flags |= 0x20;
    o.byte(flags);
    o.raw(c.method);
    if (!c.props.empty()) {
      o.number(c.props.size());
      o.raw(c.props);
    }
  }
  // Coder i reads the output of coder i - 1 (in-stream i, out-stream i - 1);
  // in-stream 0 takes the one packed stream, so no packed index is stored.
  for (std::size_t i = 1; i < f.coders.size(); ++i) {
    o.number(i);
    o.number(i - 1);
  }
}

void write_pack_info(Out& o, std::uint64_t pack_pos, const std::vector<const WriterFolder*>& folders) {
  o.byte(prop::kPackInfo);
  o.number(pack_pos);
  o.number(folders.size());
  o.byte(prop::kSize);
  for (const auto* f : folders) o.number(f->pack_size);
  o.byte(prop::kEnd);
}

void write_unpack_info(Out& o, const std::vector<const WriterFolder*>& folders) {
  o.byte(prop::kUnpackInfo);
  o.byte(prop::kFolder);
  o.number(folders.size());
  o.byte(0);  // not external
  for (const auto* f : folders) write_folder(o, *f);
  o.byte(prop::kCodersUnpackSize);
  for (const auto* f : folders)
    for (auto s : f->unpack_sizes) o.number(s);
  bool any_crc = std::any_of(folders.begin(), folders.end(), [](auto* f) { return f->unpack_crc.has_value(); });
  // The CRC record is left out when no folder has an unpack CRC. Otherwise byte 1 means all are
  // defined, or byte 0 plus a bit vector names the defined ones, and only their CRCs follow.
  if (any_crc) {
    o.byte(prop::kCrc);
    std::vector<bool> defined;
    for (const auto* f : folders) defined.push_back(f->unpack_crc.has_value());
    bool all = std::all_of(defined.begin(), defined.end(), [](bool b) { return b; });
    o.byte(all ? 1 : 0);
    if (!all) o.bits(defined);
    for (const auto* f : folders)
      if (f->unpack_crc) o.u32(*f->unpack_crc);
  }
  o.byte(prop::kEnd);
}

void write_substreams_info(Out& o, const std::vector<const WriterFolder*>& folders) {
  o.byte(prop::kSubStreamsInfo);
  // Stream counts are written only when some folder holds other than one stream.
  if (std::any_of(folders.begin(), folders.end(), [](auto* f) { return f->sub_sizes.size() != 1; })) {
    o.byte(prop::kNumUnpackStream);
    for (const auto* f : folders) o.number(f->sub_sizes.size());
  }
  // Each folder's last stream gets no size, since it follows from the folder's unpack size, so
  // folders with 0 or 1 streams add nothing here.
  if (std::any_of(folders.begin(), folders.end(), [](auto* f) { return f->sub_sizes.size() > 1; })) {
    o.byte(prop::kSize);
    for (const auto* f : folders)
      for (std::size_t i = 0; i + 1 < f->sub_sizes.size(); ++i) o.number(f->sub_sizes[i]);
  }
  // Every stream has its CRC (a folder with one stream and its own CRC would
  // not need it, but ours keep the CRCs with the streams).
  o.byte(prop::kCrc);
  // Byte 1 marks every stream's CRC as defined, so the values that follow are read one per stream,
  // in folder order.
  o.byte(1);
  for (const auto* f : folders)
    for (auto c : f->sub_crcs) o.u32(c);
  o.byte(prop::kEnd);
}

// A property that some files have: the "all defined" byte or a bit vector,
// the external byte, then the values of the files that have one.
template <class Get, class Put>
void write_optional(Out& o, std::uint8_t id, const std::vector<WriterFile>& files, Get get, Put put) {
  std::vector<bool> defined;
  for (const auto& f : files) defined.push_back(get(f.entry).has_value());
  // When no file holds the value, the whole property is left out.
  if (std::none_of(defined.begin(), defined.end(), [](bool b) { return b; })) return;
  Out body;
  bool all = std::all_of(defined.begin(), defined.end(), [](bool b) { return b; });
  body.byte(all ? 1 : 0);
  if (!all) body.bits(defined);
  body.byte(0);  // not external
  for (const auto& f : files)
    if (auto v = get(f.entry)) put(body, *v);
  o.property(id, body);
}

void write_times(Out& o, std::uint8_t id, const std::vector<WriterFile>& files,
                 std::optional<std::uint64_t> WriterEntry::*field) {
  write_optional(
      o, id, files, [field](const WriterEntry& e) { return e.*field; }, [](Out& b, std::uint64_t v) { b.u64(v); });
}

void write_files_info(Out& o, const std::vector<WriterFile>& files) {
  o.byte(prop::kFilesInfo);
  o.number(files.size());

  // empty_stream has a bit for every file; empty_file has one only for each file without a stream,
  // true unless it is a directory. Both records are skipped when every file has a stream, and
  // kEmptyFile is also skipped when all of those are directories.
  std::vector<bool> empty_stream, empty_file;
  for (const auto& f : files) {
    empty_stream.push_back(!f.has_stream);
    if (!f.has_stream) empty_file.push_back(!f.entry.is_dir);
  }
  if (!empty_file.empty()) {
    Out body;
    body.bits(empty_stream);
    o.property(prop::kEmptyStream, body);
    if (std::any_of(empty_file.begin(), empty_file.end(), [](bool b) { return b; })) {
      Out files_body;
      files_body.bits(empty_file);
      o.property(prop::kEmptyFile, files_body);
    }
  }

  Out names;
  names.byte(0);  // not external
  // Each name is UTF-16LE, ended by two zero bytes.
  for (const auto& f : files) {
    names.raw(utf8_to_utf16le(f.entry.name));
    names.byte(0);
    names.byte(0);
  }
  o.property(prop::kName, names);

  write_times(o, prop::kCTime, files, &WriterEntry::ctime);
  write_times(o, prop::kATime, files, &WriterEntry::atime);
  write_times(o, prop::kMTime, files, &WriterEntry::mtime);

  write_optional(
      o, prop::kWinAttributes, files, [](const WriterEntry& e) { return e.attributes; },
      [](Out& b, std::uint32_t v) { b.u32(v); });
  o.byte(prop::kEnd);
}

}  // namespace

// The packed position is 0 because the folders' packed streams start right after the start header.
// With no folders and no files, the header is just kHeader then kEnd.
std::vector<std::uint8_t> build_header(const std::vector<WriterFolder>& folders, const std::vector<WriterFile>& files) {
  Out o;
  o.byte(prop::kHeader);
  if (!folders.empty()) {
    std::vector<const WriterFolder*> fs;
    for (const auto& f : folders) fs.push_back(&f);
    o.byte(prop::kMainStreamsInfo);
    write_pack_info(o, 0, fs);
    write_unpack_info(o, fs);
    write_substreams_info(o, fs);
    o.byte(prop::kEnd);
  }
  if (!files.empty()) write_files_info(o, files);
  o.byte(prop::kEnd);
  return std::move(o.bytes);
}

// No substreams record is written, because the folder unpacks to the one plain header.
std::vector<std::uint8_t> build_encoded_header(const WriterFolder& folder, std::uint64_t pack_pos) {
  Out o;
  o.byte(prop::kEncodedHeader);
  std::vector<const WriterFolder*> fs = {&folder};
  write_pack_info(o, pack_pos, fs);
  write_unpack_info(o, fs);
  o.byte(prop::kEnd);
  return std::move(o.bytes);
}

// The CRC covers only the 20-byte tail (next header offset, size and CRC) and is written ahead of
// it.
std::array<std::uint8_t, 32> build_start_header(std::uint64_t next_offset, std::uint64_t next_size,
                                                std::uint32_t next_crc) {
  Out tail;
  tail.u64(next_offset);
  tail.u64(next_size);
  tail.u32(next_crc);
  Out o;
  o.raw(kSignature);
  o.byte(kMajorVersion);
  o.byte(4);  // minor version
  o.u32(codec::crc32_of(tail.bytes));
  o.raw(tail.bytes);
  std::array<std::uint8_t, 32> out{};
  std::copy(o.bytes.begin(), o.bytes.end(), out.begin());
  return out;
}

}  // namespace hz::sevenz
