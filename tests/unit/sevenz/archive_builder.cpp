/*
 * Builds small 7z archives byte by byte for the tests. build_archive first concatenates every
 * file's data into the packed area and writes the header records in order: streams info (pack
 * sizes, one single-coder folder per block, unpack sizes, per-file sizes and CRCs), then files
 * info (empty-entry bit vectors and UTF-16LE names). wrap_header then puts a 32-byte signature
 * header in front of the packed data and header, with both CRCs computed. BuildOptions can
 * overwrite single counts, sizes or the first entry's CRC after the true value is known, so tests
 * can damage one field and leave the rest consistent.
 */
#include "archive_builder.h"

#include <zlib.h>

#include "sevenz/format_ids.h"
#include "utf16.h"

namespace hz::sevenz::testing {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Packs the bits most significant first, eight to a byte, and pads a final partial byte with zero
// bits: {1,0,1} gives the single byte 0xA0.
void put_bits(std::vector<std::uint8_t>& out, const std::vector<bool>& bits) {
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) b |= std::uint8_t(0x80 >> (i % 8));
    if (i % 8 == 7) {
      out.push_back(b);
      b = 0;
    }
  }
  if (bits.size() % 8) out.push_back(b);
}

// A property is written as its id, then the body length as a variable-length number, then the
// body.
void put_property(std::vector<std::uint8_t>& out, std::uint8_t id, const std::vector<std::uint8_t>& body) {
  out.push_back(id);
  put_number(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// n counts the extra bytes that follow. The first byte has its top n bits set, and its low bits
// carry the value's high part. The n extra bytes then hold the low bytes, least significant first.
// For example, 5 gives 05, and 300 (at least 128, below 16384, so n=1) gives 0x80|1 = 81, then 2C.
// At n=8 the first byte is 0xFF and all eight bytes follow.
void put_number(std::vector<std::uint8_t>& out, std::uint64_t v) {
  int n = 0;
  while (n < 8 && v >= (std::uint64_t{1} << (7 * (n + 1)))) ++n;
  std::uint8_t first = std::uint8_t(0xFF00 >> n);
  if (n < 8) first |= std::uint8_t(v >> (8 * n));
  out.push_back(first);
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t crc_of(const std::vector<std::uint8_t>& data) {
  // zlib's crc32 seeded with its own initial value, so an empty input gives 0.
  return std::uint32_t(crc32(crc32(0, nullptr, 0), data.data(), uInt(data.size())));
}

std::vector<std::uint8_t> wrap_header(const std::vector<std::uint8_t>& packed,
                                      const std::vector<std::uint8_t>& header) {
  // The 20-byte tail: the next-header offset (the header starts right after the packed data, so
  // the offset is the packed size), the header size and the header CRC.
  std::vector<std::uint8_t> tail;
  put_u64(tail, packed.size());
  put_u64(tail, header.size());
  put_u32(tail, crc_of(header));
  // After the six-byte signature come the version bytes, major then minor (archive_test reads byte
  // 6 as the major). Next is the CRC of the tail, at bytes 8 to 11, which makes the tail bytes 12
  // to 31.
  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  out.push_back(0);
  out.push_back(4);
  put_u32(out, crc_of(tail));
  out.insert(out.end(), tail.begin(), tail.end());
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

std::vector<std::uint8_t> build_archive(const std::vector<std::vector<FileSpec>>& blocks,
                                        const std::vector<EmptySpec>& empties, const BuildOptions& opt) {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> h;
  h.push_back(prop::kHeader);
  if (!blocks.empty()) {
    h.push_back(prop::kMainStreamsInfo);
    h.push_back(prop::kPackInfo);
    put_number(h, 0);
    // Only the count can be overridden here. One size is still written per block.
    put_number(h, opt.num_pack_streams.value_or(blocks.size()));
    h.push_back(prop::kSize);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::uint64_t size = 0;
      for (const auto& f : blocks[i]) {
        size += f.data.size();
        packed.insert(packed.end(), f.data.begin(), f.data.end());
      }
      // The default Copy method stores data as it is, so a block's pack size is the sum of its
      // files' sizes. pack_size replaces only the first block's value.
      put_number(h, i == 0 && opt.pack_size ? *opt.pack_size : size);
    }
    h.push_back(prop::kEnd);

    h.push_back(prop::kUnpackInfo);
    h.push_back(prop::kFolder);
    put_number(h, blocks.size());
    h.push_back(0);  // not external
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      put_number(h, 1);
      // The coder flag byte holds the method id's length, with 0x20 set when properties follow.
      h.push_back(std::uint8_t(opt.method.size() | (opt.props.empty() ? 0 : 0x20)));
      h.insert(h.end(), opt.method.begin(), opt.method.end());
      if (!opt.props.empty()) {
        put_number(h, opt.props.size());
        h.insert(h.end(), opt.props.begin(), opt.props.end());
      }
    }
    h.push_back(prop::kCodersUnpackSize);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::uint64_t size = 0;
      for (const auto& f : blocks[i]) size += f.data.size();
      put_number(h, i == 0 && opt.unpack_size ? *opt.unpack_size : size);
    }
    h.push_back(prop::kEnd);

    h.push_back(prop::kSubStreamsInfo);
    h.push_back(prop::kNumUnpackStream);
    // Per block, the number of files. Then only the sizes of all but each block's last file are
    // written, because the last is implied by the block's unpack size.
    for (const auto& b : blocks) put_number(h, b.size());
    h.push_back(prop::kSize);
    for (const auto& b : blocks)
      for (std::size_t j = 0; j + 1 < b.size(); ++j) put_number(h, b[j].data.size());
    h.push_back(prop::kCrc);
    h.push_back(1);  // all defined
    bool first = true;
    for (const auto& b : blocks)
      for (const auto& f : b) {
        // entry_crc replaces only the first file of the first block. Every other file gets its
        // real CRC.
        put_u32(h, first && opt.entry_crc ? *opt.entry_crc : crc_of(f.data));
        first = false;
      }
    h.push_back(prop::kEnd);
    h.push_back(prop::kEnd);
  }

  // Files inside blocks are named first and empty entries after them. This fixes the entry order
  // the tests expect.
  std::vector<std::string> names;
  for (const auto& b : blocks)
    for (const auto& f : b) names.push_back(f.name);
  // empty_stream has one bit per entry. empty_file has one bit per empty entry only, telling an
  // empty file from a folder.
  std::vector<bool> empty_stream(names.size(), false), empty_file;
  for (const auto& e : empties) {
    names.push_back(e.name);
    empty_stream.push_back(true);
    empty_file.push_back(e.is_file);
  }
  h.push_back(prop::kFilesInfo);
  put_number(h, opt.num_files.value_or(names.size()));
  // With no empty entries, both bit-vector properties are left out.
  if (!empties.empty()) {
    std::vector<std::uint8_t> body;
    put_bits(body, empty_stream);
    put_property(h, prop::kEmptyStream, body);
    body.clear();
    put_bits(body, empty_file);
    put_property(h, prop::kEmptyFile, body);
  }
  // The leading 0 marks the names as stored inline. Each name is UTF-16LE followed by a two-byte
  // zero terminator.
  std::vector<std::uint8_t> body = {0};
  for (const auto& n : names) {
    auto u = utf8_to_utf16le(n);
    body.insert(body.end(), u.begin(), u.end());
    body.push_back(0);
    body.push_back(0);
  }
  put_property(h, prop::kName, body);
  h.push_back(prop::kEnd);
  // The first kEnd closes the files info and the second closes the header.
  h.push_back(prop::kEnd);
  return wrap_header(packed, h);
}

}  // namespace hz::sevenz::testing
