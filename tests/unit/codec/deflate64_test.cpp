// Deflate64 decoding: plain deflate streams that mean the same in both
// formats, and hand-built streams that use what only Deflate64 has.
#include "codec/deflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "deflate_raw.h"
#include "test_support.h"

namespace hz::codec {
namespace {

using hz::test::deflate_raw;

// Writes bits least significant first; Huffman codes go most significant
// bit first, as deflate stores them.
struct BitWriter {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int n = 0;
  void bits(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(std::uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
  }
  // Fixed-table codes.
  void literal(std::uint8_t b) { b < 144 ? code(0x30 + b, 8) : code(0x190 + (b - 144), 9); }
  void length_symbol(int sym) { sym < 280 ? code(sym - 256, 7) : code(0xC0 + (sym - 280), 8); }
  std::vector<std::uint8_t> done() {
    if (n) out.push_back(std::uint8_t(acc));
    return out;
  }
};

// Reads the decoded stream through a source that hands out `piece` bytes
// per read.
IoResult<std::vector<std::uint8_t>> inflate64(const std::vector<std::uint8_t>& data, std::size_t piece) {
  struct Trickle final : Reader {
    std::span<const std::uint8_t> rest;
    std::size_t piece;
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
      std::size_t n = std::min({buf.size(), piece, rest.size()});
      std::copy_n(rest.begin(), n, buf.begin());
      rest = rest.subspan(n);
      return n;
    }
  } src;
  src.rest = data;
  src.piece = piece;
  auto reader = make_deflate64_decoder(std::make_unique<Trickle>(std::move(src)));
  std::vector<std::uint8_t> out;
  HZ_TRY(read_to_end(*reader, out));
  return out;
}

// Literal runs and matches shorter than 258 mean the same in deflate and
// Deflate64 (zlib's Huffman-only and filtered strategies never emit 258).
TEST(Deflate64, DecodesDeflateStreamsWithoutLongMatches) {
  auto text = hz::test::text_bytes(200000, 7);
  auto random = hz::test::random_bytes(100000, 8);
  for (auto* input : {&text, &random}) {
    for (int strategy : {Z_HUFFMAN_ONLY, Z_FIXED}) {
      auto packed = deflate_raw(*input, 9, strategy);
      for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1) << 20}) {
        auto got = inflate64(packed, piece);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, *input);
      }
    }
  }
}

TEST(Deflate64, StoredBlocks) {
  auto input = hz::test::random_bytes(150000, 3);
  auto packed = deflate_raw(input, 9);  // random data: zlib stores it
  auto got = inflate64(packed, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, input);
}

// Length code 285 with 16 extra bits and distance code 30, which plain
// deflate does not have.
TEST(Deflate64, LongLengthsAndFarDistances) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed tables
  std::vector<std::uint8_t> want;
  w.literal('a');
  want.push_back('a');
  w.length_symbol(285);
  w.bits(40000 - 3, 16);  // length 40,000
  w.code(0, 5);           // distance 1
  want.insert(want.end(), 40000, 'a');
  w.literal('b');
  want.push_back('b');
  w.length_symbol(257);  // length 3
  w.code(30, 5);         // distance 32,769 + extra
  w.bits(100, 14);
  for (int i = 0; i < 3; ++i) want.push_back(want[want.size() - 32869]);
  w.length_symbol(256);
  auto stream = w.done();
  for (std::size_t piece : {std::size_t(1), std::size_t(64)}) {
    auto got = inflate64(stream, piece);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, want);
  }
}

TEST(Deflate64, BadStreamsFailWithTheirKind) {
  auto packed = deflate_raw(hz::test::text_bytes(50000, 2), 9, Z_FIXED);
  // Cut short: an unexpected end.
  auto cut = std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2);
  auto r = inflate64(cut, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);

  // Block type 3 does not exist.
  BitWriter w;
  w.bits(1, 1);
  w.bits(3, 2);
  r = inflate64(w.done(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);

  // A distance before the start of the data.
  BitWriter d;
  d.bits(1, 1);
  d.bits(1, 2);
  d.literal('x');
  d.length_symbol(257);
  d.code(4, 5);  // distance 5, only 1 byte so far
  d.bits(0, 1);
  d.length_symbol(256);
  r = inflate64(d.done(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);

  // Flipped bytes never crash: they decode to something or fail.
  auto big = deflate_raw(hz::test::text_bytes(20000, 4), 9);
  for (std::size_t i = 0; i < big.size(); i += 7) {
    auto bad = big;
    bad[i] ^= 0x5A;
    (void)inflate64(bad, 4096);
  }
}

}  // namespace
}  // namespace hz::codec
