#include "codec/bzip2_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "bzip2_test_input.h"
#include "codec/bzip2_decoder.h"
#include "decoder_test_support.h"
#include "io/progress.h"

namespace hz::test {
namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

// A stream as one bit a byte, most significant bit first, for editing.
using Bits = std::vector<std::uint8_t>;

Bits to_bits(const Bytes& b) {
  Bits out;
  out.reserve(b.size() * 8);
  for (std::uint8_t v : b)
    for (int i = 7; i >= 0; --i) out.push_back((v >> i) & 1);
  return out;
}

Bytes from_bits(const Bits& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
  return out;
}

Bits value_bits(std::uint64_t v, unsigned n) {
  Bits out;
  for (unsigned i = n; i-- > 0;) out.push_back((v >> i) & 1);
  return out;
}

std::uint64_t read_bits(const Bits& bits, std::size_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 1) | bits[at + i];
  return v;
}

// Bit positions of the block magics of a stream made by bzip2 (its data
// holds none by chance in these tests).
std::vector<std::size_t> block_starts(const Bits& bits) {
  std::vector<std::size_t> out;
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    w = ((w << 1) | bits[i]) & 0xFFFFFFFFFFFF;
    if (i >= 47 && w == kBlockMagic) out.push_back(i - 47);
  }
  return out;
}

// Inserts `extra` selectors into the block at `start`, spelling out `magic`
// after `shift` zero selectors. The block decodes as before (selectors past
// the ones its data uses are read and ignored), but now holds a magic
// inside its data.
Bits insert_magic(const Bits& bits, std::size_t start, std::uint64_t magic, unsigned shift) {
  std::size_t at = start + 48 + 32 + 1 + 24;
  std::uint64_t used = read_bits(bits, at, 16);
  at += 16;
  for (int i = 0; i < 16; ++i)
    if (used & (1u << (15 - i))) at += 16;
  std::size_t groups = read_bits(bits, at, 3);
  at += 3;
  std::size_t selectors_at = at;
  std::uint64_t selectors = read_bits(bits, at, 15);
  at += 15;
  for (std::uint64_t i = 0; i < selectors; ++i) {
    while (bits[at]) ++at;
    ++at;
  }
  Bits extra(shift, 0);
  Bits m = value_bits(magic, 48);
  extra.insert(extra.end(), m.begin(), m.end());
  if (extra.back()) extra.push_back(0);
  std::size_t codes = static_cast<std::size_t>(std::count(extra.begin(), extra.end(), 0));
  std::size_t run = 0;
  for (std::uint8_t b : extra) {
    run = b ? run + 1 : 0;
    EXPECT_LT(run, groups) << "the magic cannot be spelt with " << groups << " tables";
  }
  Bits out(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(selectors_at));
  Bits count = value_bits(selectors + codes, 15);
  out.insert(out.end(), count.begin(), count.end());
  out.insert(out.end(), bits.begin() + static_cast<std::ptrdiff_t>(selectors_at + 15),
             bits.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), bits.begin() + static_cast<std::ptrdiff_t>(at), bits.end());
  return out;
}

enum class Way { Single, Decoder, Blocks };

struct Outcome {
  Decoded decoded;
  bool threaded = false;
  codec::Bzip2BlockCounts counts;
};

Outcome decode(const Bytes& input, Way way, Feed feed, int cancel_after_reads = 0) {
  auto in = bz2_test_input(input, feed, cancel_after_reads);
  std::unique_ptr<Reader> reader;
  if (way == Way::Blocks)
    reader = codec::make_bzip2_blocks_decoder(std::move(in), 4);
  else
    reader = codec::make_bzip2_decoder(std::move(in), way == Way::Single ? 1 : 4);
  Outcome out;
  out.decoded = read_decoded(*reader, 100000);
  out.threaded = codec::bzip2_decoder_is_threaded(*reader);
  out.counts = codec::bzip2_block_counts(*reader);
  return out;
}

struct Fixture {
  Bytes data;    // what the stream holds
  Bytes stream;  // bzip2 -1: blocks of 100 kB
  Bits bits;
  std::vector<std::size_t> blocks;
  std::size_t end_magic = 0;  // bit of the end-of-stream magic
  // The stream's bits without the padding after its CRC.
  Bits content() const { return Bits(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(end_magic + 80)); }
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.data = concat(concat(mixed_data(900000, 300000, 11), text_bytes(700000, 12)), random_bytes(200000, 13));
    x.stream = compress_with_tool(ArchiveFormat::Bz2, x.data, "-1");
    x.bits = to_bits(x.stream);
    x.blocks = block_starts(x.bits);
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < x.bits.size(); ++i) {
      w = ((w << 1) | x.bits[i]) & 0xFFFFFFFFFFFF;
      if (i >= 47 && w == kEndMagic) x.end_magic = i - 47;
    }
    return x;
  }();
  return f;
}

// One stream of many blocks decodes on several threads to the bytes and the
// failure of the single-threaded decoder, whatever is done to it: magics
// inside block data (a block is taken only where it decodes whole), damage,
// wrong CRCs, cuts at every kind of place, garbage and further streams after
// it.
TEST(Bzip2Blocks, BlocksOnThreadsMatchTheSingleThread) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const Fixture& f = fixture();
  ASSERT_GE(f.blocks.size(), 15u);
  ASSERT_GT(f.stream.size(), 61u * 8192);  // the cancel test cancels at the 60th read of 8 KiB
  ASSERT_GT(f.end_magic, f.blocks.back());
  const std::size_t mid = f.blocks[f.blocks.size() / 2];
  const std::size_t late = f.blocks[f.blocks.size() - 3];
  const Bytes second = compress_with_tool(ArchiveFormat::Bz2, text_bytes(300000, 21), "-9");
  auto cut_bits = [&](std::size_t bit) { return [bit](Bytes& b) { b.resize(bit / 8); }; };
  auto flip_bit = [](std::size_t bit) {
    return [bit](Bytes& b) { b[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8)); };
  };
  auto with_magic = [&](std::size_t block, std::uint64_t magic, unsigned shift) {
    return [&f, block, magic, shift](Bytes& b) {
      b = from_bits(insert_magic(f.content(), f.blocks[block], magic, shift));
    };
  };

  struct Case {
    std::string name;
    std::function<void(Bytes&)> apply;
    bool fails;
    bool on_caller;  // some block is decoded on the reading thread
  };
  std::vector<Case> cases = {
      {"whole", [](Bytes&) {}, false, false},
      {"a second stream after it", [&](Bytes& b) { b = concat(b, second); }, false, false},
      {"damage in a later block", flip_bit(late + 5000), true, true},
      {"damage in a later block's header", flip_bit(late + 48 + 32 + 1 + 30), true, true},
      {"a later block's CRC wrong", flip_bit(late + 48 + 3), true, true},
      {"the stream CRC wrong", flip_bit(f.end_magic + 48 + 7), true, false},
      {"the end magic damaged", flip_bit(f.end_magic + 20), true, true},
      {"a later block magic damaged", flip_bit(late + 9), true, true},
      {"cut inside a later block", cut_bits(late + 40000), true, true},
      {"cut at the stream CRC", cut_bits(f.end_magic + 60), true, false},
      {"cut before the stream CRC", cut_bits(f.end_magic + 40), true, true},
      {"garbage after the stream", [](Bytes& b) { b = concat(b, Bytes(30, 'x')); }, true, false},
      {"a stream start and nothing after it",
       [](Bytes& b) {
         b = concat(b, Bytes{'B', 'Z', 'h', '9'});
       },
       true, false},
  };
  for (unsigned shift : {0u, 3u, 7u}) {
    cases.push_back(
        {"block magic inside block 2, shift " + std::to_string(shift), with_magic(2, kBlockMagic, shift), false, true});
    cases.push_back(
        {"end magic inside block 7, shift " + std::to_string(shift), with_magic(7, kEndMagic, shift), false, true});
  }
  cases.push_back({"block magic inside the first block", with_magic(0, kBlockMagic, 1), false, true});
  // Cut in and around a block magic, down to the bit: the block before it
  // ends in the input's last byte.
  for (int d : {-2, -1, 0, 1, 3, 6, 10, 11}) {
    cases.push_back({"cut at block magic " + std::to_string(d),
                     cut_bits(mid + 8 * static_cast<std::size_t>(d + 8) - 64), true, true});
  }

  for (const Case& c : cases) {
    Bytes input = f.stream;
    c.apply(input);
    Outcome one = decode(input, Way::Single, Feed::Whole);
    ASSERT_EQ(one.decoded.error.has_value(), c.fails) << c.name;
    if (!c.fails) {
      Bytes want = f.data;
      if (c.name == "a second stream after it") want = concat(want, text_bytes(300000, 21));
      EXPECT_TRUE(one.decoded.data == want) << c.name;
    }
    for (Way way : {Way::Decoder, Way::Blocks}) {
      Outcome many = decode(input, way, Feed::Whole);
      EXPECT_TRUE(many.threaded) << c.name;
      EXPECT_TRUE(many.decoded.data == one.decoded.data)
          << c.name << ": " << many.decoded.data.size() << " bytes, one thread " << one.decoded.data.size();
      ASSERT_EQ(many.decoded.error.has_value(), c.fails) << c.name;
      if (c.fails) {
        EXPECT_EQ(many.decoded.error->text(), one.decoded.error->text()) << c.name;
        EXPECT_EQ(many.decoded.error->kind, one.decoded.error->kind) << c.name;
      }
      if (way == Way::Blocks) {
        EXPECT_GT(many.counts.from_workers, 0u) << c.name;
        EXPECT_EQ(many.counts.on_caller > 0, c.on_caller) << c.name;
      }
    }
  }
}

// Damage at random places (bits flipped, magics written over the data,
// cuts) gives the single-threaded decoder's bytes and failure.
TEST(Bzip2Blocks, RandomDamageMatchesTheSingleThread) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const Bytes data = concat(text_bytes(250000, 31), mixed_data(60000, 40000, 32));
  const Bytes stream = compress_with_tool(ArchiveFormat::Bz2, data, "-1");
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 60; ++round) {
    Bits bits = to_bits(stream);
    std::size_t at = 32 + next() % (bits.size() - 32);
    switch (round % 3) {
      case 0:
        for (int i = 0; i < 1 + round % 4; ++i) bits[32 + next() % (bits.size() - 32)] ^= 1;
        break;
      case 1: {
        Bits m = value_bits(next() % 2 ? kBlockMagic : kEndMagic, 48);
        for (std::size_t i = 0; i < m.size() && at + i < bits.size(); ++i) bits[at + i] = m[i];
        break;
      }
      default:
        bits.resize(at);
        break;
    }
    const Bytes input = from_bits(bits);
    Outcome one = decode(input, Way::Single, Feed::Whole);
    Outcome many = decode(input, Way::Blocks, Feed::Whole);
    EXPECT_TRUE(many.decoded.data == one.decoded.data)
        << "round " << round << ": " << many.decoded.data.size() << " bytes, one thread " << one.decoded.data.size();
    ASSERT_EQ(many.decoded.error.has_value(), one.decoded.error.has_value()) << "round " << round;
    if (one.decoded.error) {
      EXPECT_EQ(many.decoded.error->text(), one.decoded.error->text()) << "round " << round;
    }
  }
}

// Input arriving a few bytes at a time changes nothing.
TEST(Bzip2Blocks, InputInSmallPieces) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const Fixture& f = fixture();
  Bytes cut = from_bits(insert_magic(f.content(), f.blocks[4], kBlockMagic, 2));
  cut.resize(cut.size() - 20000);
  for (const Bytes* input : {&f.stream, static_cast<const Bytes*>(&cut)}) {
    Outcome one = decode(*input, Way::Single, Feed::Whole);
    Outcome many = decode(*input, Way::Blocks, Feed::Pieces);
    EXPECT_TRUE(many.decoded.data == one.decoded.data);
    ASSERT_EQ(many.decoded.error.has_value(), one.decoded.error.has_value());
    if (one.decoded.error) {
      EXPECT_EQ(many.decoded.error->text(), one.decoded.error->text());
    }
    EXPECT_GT(many.counts.from_workers, 0u);
  }
}

// Cancel set while the input is read ends decoding with the cancel failure
// after a prefix of the data.
TEST(Bzip2Blocks, CancelWhileReadingBlocks) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const Fixture& f = fixture();
  for (int reads : {1, 5, 30, 60}) {
    for (Way way : {Way::Single, Way::Blocks}) {
      Outcome run = decode(f.stream, way, Feed::Whole, reads);
      ASSERT_TRUE(run.decoded.error) << reads << " reads";
      EXPECT_TRUE(run.decoded.error->is_cancel()) << run.decoded.error->text();
      EXPECT_TRUE(run.decoded.data.size() < f.data.size() &&
                  std::equal(run.decoded.data.begin(), run.decoded.data.end(), f.data.begin()))
          << reads << " reads";
      if (way == Way::Blocks && reads == 60) {
        EXPECT_FALSE(run.decoded.data.empty());
        EXPECT_GT(run.counts.from_workers, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace hz::test
