// The coders written for 7z, fed hand-made and random streams.
#include <gtest/gtest.h>

#include <random>

#include "codec/bcj2.h"
#include "codec/ppmd7.h"
#include "io/stream.h"

namespace hz::codec {
namespace {

// Each decoder input gets its own MemoryReader, which owns the moved-in bytes.
std::unique_ptr<Reader> mem(std::vector<std::uint8_t> v) { return std::make_unique<MemoryReader>(std::move(v)); }

// The same seed always yields the same bytes, so a failing seed can be rerun. Each byte is the low
// eight bits of one 32-bit draw.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

IoResult<std::vector<std::uint8_t>> drain(Reader& r) {
  std::vector<std::uint8_t> out;
  HZ_TRY(read_to_end(r, out));
  return out;
}

TEST(Bcj2, PlainBytesAndOneConvertedCall) {
  // A range coder stream of zeros decides every opcode "not converted".
  std::vector<std::uint8_t> main = {0x55, 0xE8, 0x01, 0x02, 0x0F, 0x85, 0x90};
  // The second input is the call stream, left empty because no opcode is converted. The last
  // argument is the output size, equal to the main stream's length.
  auto plain = make_bcj2_decoder(mem(main), mem({}), mem({}), mem({0, 0, 0, 0, 0, 0, 0, 0}), main.size());
  auto out = drain(*plain);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, main);

  // A code above the first bound decides "converted": the absolute target
  // 0x1000 from the call stream becomes relative to the end of the operand.
  auto call =
      make_bcj2_decoder(mem({0xE8}), mem({0x00, 0x00, 0x10, 0x00}), mem({}), mem({0, 0xFF, 0xFF, 0xFF, 0xFE}), 5);
  // Worked example: the call stream's bytes 00 00 10 00, read high byte first, give 0x1000. The
  // operand ends at offset 5, so 0x1000 - 5 = 0xFFB, written low byte first as FB 0F 00 00.
  out = drain(*call);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, (std::vector<std::uint8_t>{0xE8, 0xFB, 0x0F, 0x00, 0x00}));
}

TEST(Bcj2, ShortStreamsFailInsteadOfInventingData) {
  // Two main bytes cannot fill the declared ten, so reading must end in a failure rather than
  // padding.
  auto r = make_bcj2_decoder(mem({0x01, 0x02}), mem({}), mem({}), mem({0, 0, 0, 0, 0}), 10);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(read_to_end(*r, out));
  // A two-byte range coder stream is too short to start decoding, so even a single output byte is
  // refused.
  auto no_rc = make_bcj2_decoder(mem({0x01}), mem({}), mem({}), mem({0, 0}), 1);
  EXPECT_FALSE(read_to_end(*no_rc, out));
}

TEST(Bcj2, RandomStreamsNeverCrash) {
  // Random inputs may decode or fail. The result is ignored and only the output bound is checked.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    auto r = make_bcj2_decoder(mem(random_bytes(4000, seed)), mem(random_bytes(64, seed + 100)),
                               mem(random_bytes(64, seed + 200)), mem(random_bytes(200, seed + 300)), 5000);
    std::vector<std::uint8_t> out;
    (void)read_to_end(*r, out);
    EXPECT_LE(out.size(), 5000u);
  }
}

TEST(Ppmd7, BadStartAndRandomStreams) {
  auto bad = make_ppmd7_decoder(mem({1, 2, 3, 4, 5, 6}), 6, 1 << 20, 10);
  ASSERT_TRUE(bad);
  std::vector<std::uint8_t> out;
  auto r = read_to_end(**bad, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "PPMd data error");

  for (unsigned seed = 1; seed <= 20; ++seed) {
    auto input = random_bytes(3000, seed);
    // Unlike the bad stream, which starts with 1, these streams start with zero, so decoding gets
    // past the start.
    input[0] = 0;
    // Seeds 1 to 20 give orders 3 to 22.
    unsigned order = 2 + seed % 30;
    // Memory runs from 2048 bytes (seed 8, shift 0) up to 262144 (seed 7, shift 7).
    auto p = make_ppmd7_decoder(mem(input), order, (1u << 11) << (seed % 8), 200000);
    ASSERT_TRUE(p);
    out.clear();
    (void)read_to_end(**p, out);
    EXPECT_LE(out.size(), 200000u);
  }
}

}  // namespace
}  // namespace hz::codec
