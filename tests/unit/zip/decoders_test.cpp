// The entry decoders' failures by method: which kind and text each damaged
// or cut-short stream gives.
#include "zip/decoders.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "deflate_raw.h"
#include "test_support.h"
#include "zip/extra.h"

namespace hz::zip {
namespace {

using hz::test::deflate_raw;

// Returns 3000 bytes; that size is also the expected output size handed to make_decoder.
std::vector<std::uint8_t> sample() { return hz::test::random_bytes(3000, 7); }

std::vector<std::uint8_t> bzip2_of(const std::vector<std::uint8_t>& in) {
  // Twice the input plus 600 leaves room for growth on random data; len is updated to the
  // compressed size, and the last three arguments are block size 1, verbosity 0 and work factor
  // 30.
  std::vector<std::uint8_t> out(in.size() * 2 + 600);
  unsigned len = unsigned(out.size());
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                           reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data())), unsigned(in.size()), 1, 0,
                           30);
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> xz_of(const std::vector<std::uint8_t>& in) {
  // lzma_stream_buffer_bound gives the worst-case xz size, so encoding with preset 1 and a CRC32
  // check cannot run out of room; pos ends as the bytes written and trims the buffer.
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(in.size()));
  std::size_t pos = 0;
  lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &pos, out.size());
  out.resize(pos);
  return out;
}

// The ZIP form of LZMA: version, property size 5, the properties, the data.
std::vector<std::uint8_t> zip_lzma_of(const std::vector<std::uint8_t>& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(9 + in.size() * 2 + 1000);
  // Two version bytes, then the property size 5 as a two-byte little-endian field; the five
  // property bytes go into positions 4 to 8.
  out[0] = 16;
  out[1] = 2;
  out[2] = 5;
  out[3] = 0;
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  lzma_properties_encode(&filters[0], out.data() + 4);
  std::size_t pos = 9;
  // Raw LZMA1 data starts at offset 9, after the 4-byte header and the 5 property bytes.
  lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size());
  out.resize(pos);
  return out;
}

std::vector<std::uint8_t> zstd_of(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
  // ZSTD_compress returns the compressed length at level 3, which trims the buffer to size.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// Takes v by value, so the caller's full stream stays intact for the other cases.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t keep) {
  v.resize(keep);
  return v;
}

// 2000 copies of one byte form no valid stream, so decoders report damage rather than an early
// end.
std::vector<std::uint8_t> garbage() { return std::vector<std::uint8_t>(2000, 0xA5); }

TEST(ZipDecoders, DamagedAndShortDataFailWithTheirTexts) {
  struct Case {
    const char* what;
    std::uint16_t method;
    std::vector<std::uint8_t> data;
    IoErrorKind kind;
    const char* text;
  };
  auto deflated = deflate_raw(sample());
  auto bzipped = bzip2_of(sample());
  auto xzed = xz_of(sample());
  auto lzmaed = zip_lzma_of(sample());
  auto zstded = zstd_of(sample());
  // The header's property-size field is 4 instead of 5, which must be refused as bad properties.
  std::vector<std::uint8_t> lzma_bad_props = {16, 2, 4, 0, 0x5D, 0, 0, 1, 0};
  // Deflate64 reads the plain deflate stream up to the cut, so only the early end shows, with its
  // own text; cutting LZMA to 6 bytes keeps the header but only two of the five property bytes.
  const Case cases[] = {
      {"deflate damaged", kMethodDeflate, garbage(), IoErrorKind::InvalidData, "invalid deflate data"},
      {"deflate cut short", kMethodDeflate, cut(deflated, deflated.size() / 2), IoErrorKind::UnexpectedEof,
       "compressed data ends early"},
      {"deflate empty", kMethodDeflate, {}, IoErrorKind::UnexpectedEof, "compressed data ends early"},
      {"deflate64 cut short", kMethodDeflate64, cut(deflated, deflated.size() / 2), IoErrorKind::UnexpectedEof,
       "unexpected end of Deflate64 data"},
      {"bzip2 damaged", kMethodBzip2, garbage(), IoErrorKind::InvalidData, "invalid bzip2 data"},
      {"bzip2 cut short", kMethodBzip2, cut(bzipped, bzipped.size() / 2), IoErrorKind::UnexpectedEof,
       "compressed data ends early"},
      {"xz damaged", kMethodXz, garbage(), IoErrorKind::InvalidData, "invalid xz data"},
      {"xz cut short", kMethodXz, cut(xzed, xzed.size() / 2), IoErrorKind::UnexpectedEof, "compressed data ends early"},
      {"lzma property size", kMethodLzma, lzma_bad_props, IoErrorKind::InvalidData, "invalid LZMA properties"},
      {"lzma header cut short", kMethodLzma, cut(lzmaed, 6), IoErrorKind::UnexpectedEof, "compressed data ends early"},
      {"lzma cut short", kMethodLzma, cut(lzmaed, lzmaed.size() / 2), IoErrorKind::UnexpectedEof,
       "compressed data ends early"},
      {"zstd damaged", kMethodZstd, garbage(), IoErrorKind::InvalidData, "invalid Zstandard data"},
      {"zstd cut short", kMethodZstd, cut(zstded, zstded.size() / 2), IoErrorKind::UnexpectedEof,
       "compressed data ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Building a decoder succeeds in every case, so all of these failures only appear once the
    // data is read.
    auto r = make_decoder(c.method, 0, sample().size(), std::make_unique<MemoryReader>(c.data));
    ASSERT_TRUE(r);
    std::vector<std::uint8_t> out;
    auto n = read_to_end(**r, out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, c.kind);
    EXPECT_EQ(n.error().text(), c.text);
  }
}

TEST(ZipDecoders, SoundDataOfEveryMethodDecodes) {
  auto data = sample();
  struct Case {
    std::uint16_t method;
    std::vector<std::uint8_t> packed;
  };
  // Store passes bytes through unchanged; each method must give back the same 3000 bytes.
  const Case cases[] = {{kMethodStore, data},     {kMethodDeflate, deflate_raw(data)}, {kMethodBzip2, bzip2_of(data)},
                        {kMethodXz, xz_of(data)}, {kMethodLzma, zip_lzma_of(data)},    {kMethodZstd, zstd_of(data)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = make_decoder(c.method, 0, data.size(), std::make_unique<MemoryReader>(c.packed));
    ASSERT_TRUE(r);
    std::vector<std::uint8_t> out;
    auto n = read_to_end(**r, out);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(out, data);
  }
}

TEST(ZipDecoders, UnknownMethodIsRefusedByNumber) {
  // Method 7 has no decoder, so it is refused when the decoder is built, and the text quotes the
  // number.
  auto r = make_decoder(7, 0, 0, std::make_unique<MemoryReader>(std::vector<std::uint8_t>{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "compression method not supported: 7");
}

// liblzma decodes no LZMA data with lc + lp above 4: such an entry is refused
// as a method the build does not read, by its header alone; lc + lp of 4
// still opens (and then fails on its data as damage).
TEST(ZipDecoders, LzmaBeyondTheLibraryIsAnUnsupportedMethod) {
  struct Case {
    std::uint8_t properties;  // lc + 9 * (lp + 5 * pb)
    bool refused;
  };
  // The byte holds lc + 9 * (lp + 5 * pb); for example, lc 5 with lp 0 sums to 5 and is refused,
  // lc 0 with lp 4 sums to 4 and opens, and lc 1 with lp 4 sums to 5 and is refused.
  const Case cases[] = {{5 + 9 * (0 + 5 * 2), true},
                        {4 + 9 * (1 + 5 * 2), true},
                        {0 + 9 * (4 + 5 * 0), false},
                        {4 + 9 * (0 + 5 * 2), false},
                        {1 + 9 * (4 + 5 * 0), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.properties));
    // The header declares 5 property bytes: the tested byte first, then four more; the 0xA5
    // padding ensures any decoder that opens fails only while reading.
    std::vector<std::uint8_t> data = {16, 2, 5, 0, c.properties, 0, 0, 1, 0};
    data.resize(200, 0xA5);
    auto r = make_decoder(kMethodLzma, 0, 1000, std::make_unique<MemoryReader>(data));
    ASSERT_EQ(!r, c.refused);
    if (c.refused) {
      // The refusal quotes the LZMA method's own number as an unsupported method, not a library
      // error.
      EXPECT_EQ(r.error().text(), "compression method not supported: 14");
    }
  }
}

}  // namespace
}  // namespace hz::zip
