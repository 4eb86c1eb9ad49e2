#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "codec/xz_decoder.h"
#include "decoder_test_support.h"
#include "io/progress.h"
#include "streams/format_decoder.h"

namespace hz::test {
namespace {

// Builds the decoder over `input` and reads it to the end in reads of
// `chunk` bytes.
Decoded decode_all(ArchiveFormat format, std::unique_ptr<Reader> input, std::size_t chunk = 64 * 1024) {
  auto decoder = streams::open_stream_decoder(format, std::move(input));
  if (!decoder) {
    ADD_FAILURE() << "decoder not built: " << error_message(decoder.error());
    return {};
  }
  return read_decoded(**decoder, chunk);
}

Decoded decode_bytes(ArchiveFormat format, const Bytes& input, Feed feed = Feed::Whole, std::size_t chunk = 64 * 1024) {
  std::unique_ptr<Reader> r;
  if (feed == Feed::Pieces)
    r = std::make_unique<PieceReader>(input, Pieces::cycling(3));
  else
    r = std::make_unique<MemoryReader>(input);
  return decode_all(format, std::move(r), chunk);
}

const ArchiveFormat kKinds[] = {ArchiveFormat::Gz, ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Bz2};

void require_tools() {
  for (const char* t : {"gzip", "xz", "zstd", "bzip2"})
    if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(StreamDecoder, RefusesContainerFormats) {
  for (ArchiveFormat f : {ArchiveFormat::Zip, ArchiveFormat::SevenZ, ArchiveFormat::Rar}) {
    auto r = streams::open_stream_decoder(f, std::make_unique<MemoryReader>(Bytes{1, 2, 3}));
    ASSERT_FALSE(r) << format_name(f);
    EXPECT_EQ(r.error().kind, ArchiveErrorKind::Unsupported);
  }
}

TEST(StreamDecoder, TarIsTheInputItself) {
  Bytes data = random_bytes(70000, 3);
  auto input = std::make_unique<MemoryReader>(data);
  Reader* raw = input.get();
  auto r = streams::open_stream_decoder(ArchiveFormat::Tar, std::move(input));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(), raw);
  EXPECT_EQ(decode_bytes(ArchiveFormat::Tar, data).data, data);
}

// Two members, streams or frames one after another decode as their
// concatenation, whether the input arrives whole or in 1-3 byte pieces and
// whether the caller reads in large or tiny pieces. The tar variant of each
// kind uses the same decoder.
TEST(StreamDecoder, ConsecutiveStreamsDecodeAsOne) {
  require_tools();
  const Bytes a = mixed_data(150000, 40000, 11);
  const Bytes b = mixed_data(90000, 150000, 12);
  const Bytes want = concat(a, b);
  for (ArchiveFormat f : kKinds) {
    const Bytes input = concat(compress_with_tool(f, a), compress_with_tool(f, b));
    struct Way {
      ArchiveFormat format;
      Feed feed;
      std::size_t chunk;
    };
    const Way ways[] = {{f, Feed::Whole, 64 * 1024}, {tar_of_single(f), Feed::Whole, 1 << 20}, {f, Feed::Pieces, 7}};
    for (const auto& w : ways) {
      auto got = decode_bytes(w.format, input, w.feed, w.chunk);
      EXPECT_FALSE(got.error) << format_name(w.format) << ": " << got.error->text();
      EXPECT_TRUE(got.data == want) << format_name(w.format) << " chunk " << w.chunk << ": " << got.data.size()
                                    << " of " << want.size() << " bytes";
    }
  }
}

TEST(StreamDecoder, EmptyMembersAndStreams) {
  require_tools();
  const Bytes data = text_bytes(5000, 4);
  for (ArchiveFormat f : kKinds) {
    const Bytes empty = compress_with_tool(f, {});
    auto got = decode_bytes(f, concat(concat(empty, compress_with_tool(f, data)), empty));
    EXPECT_FALSE(got.error) << format_name(f) << ": " << got.error->text();
    EXPECT_TRUE(got.data == data) << format_name(f);
  }
}

struct Damage {
  const char* name;
  ArchiveFormat format;
  std::function<void(Bytes&)> apply;
  const char* text;
  enum Output {
    Prefix,  // what comes before the failure is a prefix of the data
    All,     // every byte of the data comes before the failure
    Any,     // a damaged block may already be handed out (its check comes after it)
  } output;
};

void cut_half(Bytes& b) { b.resize(b.size() / 2); }
void flip_middle(Bytes& b) { b[b.size() / 2] ^= 0x55; }
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Damaged or cut streams fail with the decoder's text.
TEST(StreamDecoder, DamageTable) {
  require_tools();
  const Bytes data = mixed_data(120000, 30000, 21);
  using F = ArchiveFormat;
  const Damage cases[] = {
      {"gz cut inside data", F::Gz, cut_half, "incomplete deflate stream", Damage::Prefix},
      {"gz cut inside trailer", F::Gz, [](Bytes& b) { b.resize(b.size() - 3); }, "incomplete deflate stream",
       Damage::All},
      {"gz wrong crc", F::Gz, [](Bytes& b) { b[b.size() - 8] ^= 1; },
       "corrupt gzip stream does not have a matching checksum", Damage::All},
      {"gz wrong length", F::Gz, [](Bytes& b) { b[b.size() - 1] ^= 1; },
       "corrupt gzip stream does not have a matching checksum", Damage::All},
      {"gz trailing garbage", F::Gz, [](Bytes& b) { append(b, "this is not a gzip member"); }, "invalid gzip header",
       Damage::All},
      {"gz one byte after last member", F::Gz, [](Bytes& b) { b.push_back(0x1F); }, "invalid gzip header", Damage::All},
      {"gz method not deflate", F::Gz, [](Bytes& b) { b[2] = 7; }, "invalid gzip header", Damage::Prefix},
      {"gz reserved flag", F::Gz, [](Bytes& b) { b[3] |= 0x80; }, "invalid gzip header", Damage::Prefix},
      // The first deflate block claims the reserved block type 3.
      {"gz reserved block type", F::Gz, [](Bytes& b) { b[10] = 0x07; }, "corrupt deflate stream", Damage::Prefix},
      {"gz magic alone", F::Gz, [](Bytes& b) { b.resize(2); }, "invalid gzip header", Damage::Prefix},
      {"gz empty input", F::Gz, [](Bytes& b) { b.clear(); }, "invalid gzip header", Damage::Prefix},
      {"xz cut inside data", F::Xz, cut_half, "premature eof", Damage::Prefix},
      {"xz cut inside footer", F::Xz, [](Bytes& b) { b.resize(b.size() - 5); }, "premature eof", Damage::All},
      {"xz flipped byte", F::Xz, flip_middle, "lzma data error", Damage::Any},
      {"xz not xz data", F::Xz, [](Bytes& b) { b.assign(100, 'x'); }, "stream/file format not recognized",
       Damage::Prefix},
      {"zst cut inside frame", F::Zst, cut_half, "incomplete frame", Damage::Prefix},
      {"zst wrong checksum", F::Zst, [](Bytes& b) { b.back() ^= 1; }, "Restored data doesn't match checksum",
       Damage::Prefix},
      {"zst not zstd data", F::Zst, [](Bytes& b) { b.assign(100, 'x'); }, "Unknown frame descriptor", Damage::Prefix},
      {"bz2 cut inside data", F::Bz2, cut_half, "decompression not finished but EOF reached", Damage::Prefix},
      {"bz2 flipped byte", F::Bz2, flip_middle, "bzip2: invalid data", Damage::Any},
      {"bz2 not bzip2 data", F::Bz2, [](Bytes& b) { b.assign(100, 'x'); }, "bzip2: bz2 header missing", Damage::Prefix},
      {"bz2 empty input", F::Bz2, [](Bytes& b) { b.clear(); }, "decompression not finished but EOF reached",
       Damage::Prefix},
  };
  std::map<ArchiveFormat, Bytes> good;
  for (ArchiveFormat f : kKinds) good[f] = compress_with_tool(f, data);
  for (const auto& c : cases) {
    Bytes input = good[c.format];
    c.apply(input);
    for (Feed feed : {Feed::Whole, Feed::Pieces}) {
      auto got = decode_bytes(c.format, input, feed, feed == Feed::Whole ? 64 * 1024 : 1000);
      ASSERT_TRUE(got.error) << c.name << ": no failure";
      EXPECT_EQ(got.error->text(), c.text) << c.name;
      if (c.output != Damage::Any) {
        EXPECT_TRUE(is_prefix(got.data, data)) << c.name;
      }
      if (c.output == Damage::All) {
        EXPECT_EQ(got.data.size(), data.size()) << c.name;
      }
    }
  }
}

// A .xz file of many blocks (as `xz -T` writes it) goes through the threaded
// decoder, which gives the same bytes as the single-threaded one, and the
// same failure when a later block is damaged or cut.
TEST(XzDecoder, ThreadedBlocksMatchTheSingleThread) {
  if (!have_tool("xz")) GTEST_SKIP() << "xz is not installed";
  const Bytes data = mixed_data(600000, 200000, 31);
  const Bytes blocks = compress_with_tool(ArchiveFormat::Xz, data, "-T4 --block-size=65536");
  const Bytes twice = concat(data, data);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
    const Bytes* prefix_of;  // what the output before a failure starts; null: anything
  };
  const Case cases[] = {
      {"sound", [](Bytes&) {}, &data},
      {"flipped in a late block", [](Bytes& b) { b[b.size() * 3 / 4] ^= 0x40; }, nullptr},
      {"cut in a late block", [](Bytes& b) { b.resize(b.size() * 3 / 4); }, &data},
      {"second stream cut", [&](Bytes& b) { b = concat(b, Bytes(blocks.begin(), blocks.begin() + 5000)); }, &twice},
  };
  for (const Case& c : cases) {
    Bytes input = blocks;
    c.apply(input);
    auto run = [&](unsigned threads, bool expect_threaded) {
      auto reader = codec::make_xz_decoder(std::make_unique<MemoryReader>(input), threads);
      Decoded got = read_decoded(*reader, 50000);
      EXPECT_EQ(codec::xz_decoder_is_threaded(*reader), expect_threaded) << c.name;
      return got;
    };
    Decoded one = run(1, false);
    Decoded many = run(4, true);
    ASSERT_EQ(one.error.has_value(), many.error.has_value()) << c.name;
    if (one.error) {
      EXPECT_EQ(many.error->text(), one.error->text()) << c.name;
      if (c.prefix_of) {
        EXPECT_TRUE(is_prefix(many.data, *c.prefix_of)) << c.name;
      }
    } else {
      EXPECT_EQ(many.data, data) << c.name;
      EXPECT_EQ(one.data, data) << c.name;
    }
  }
}

// Bytes flipped or cut anywhere never crash a decoder and never make it
// spin: each read ends with data, the end or a failure.
TEST(StreamDecoder, RandomDamageEndsCleanly) {
  require_tools();
  const Bytes data = mixed_data(40000, 10000, 71);
  std::mt19937 rng(72);
  for (ArchiveFormat f : kKinds) {
    const Bytes good = concat(compress_with_tool(f, data), compress_with_tool(f, data));
    for (int round = 0; round < 60; ++round) {
      Bytes input = good;
      for (int k = 0; k < 1 + round % 4; ++k) input[rng() % input.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      if (round % 3 == 0) input.resize(rng() % input.size());
      auto got = decode_bytes(f, input, round % 2 ? Feed::Pieces : Feed::Whole, 4096);
      EXPECT_LE(got.data.size(), 4 * data.size()) << format_name(f) << " round " << round;
    }
  }
}

// A frame whose window exceeds the library's default limit is refused.
TEST(StreamDecoder, ZstdWindowAboveDefaultLimit) {
  if (!have_tool("zstd")) GTEST_SKIP();
  Bytes input = compress_with_tool(ArchiveFormat::Zst, text_bytes(1000, 5), "--zstd=wlog=28");
  auto got = decode_bytes(ArchiveFormat::Zst, input);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text(), "Frame requires too much memory for decoding");
}

// A failure of the input reaches the caller unchanged, whether it comes while
// the gzip header is read (then with the first read), in the middle of the
// data or where the input would end.
TEST(StreamDecoder, InputFailurePassesThrough) {
  require_tools();
  const Bytes data = mixed_data(100000, 30000, 31);
  const IoError failures[] = {IoError::cancelled(), IoError::from_errno(EIO)};
  for (ArchiveFormat f : kKinds) {
    const Bytes good = compress_with_tool(f, data);
    for (std::size_t keep : {std::size_t{0}, good.size() / 2, good.size()}) {
      for (const IoError& failure : failures) {
        auto reader = failing_reader(Bytes(good.begin(), good.begin() + keep), failure);
        auto got = decode_all(f, std::move(reader));
        ASSERT_TRUE(got.error) << format_name(f) << " keep " << keep;
        EXPECT_EQ(got.error->kind, failure.kind) << format_name(f) << " keep " << keep;
        EXPECT_EQ(got.error->text(), failure.text()) << format_name(f) << " keep " << keep;
        EXPECT_TRUE(is_prefix(got.data, data));
      }
    }
  }
}

// The cancel flag seen by the counting reader under a decoder ends the next
// read with the cancel failure, which converts to Cancelled.
TEST(StreamDecoder, CancelThroughCountingReader) {
  require_tools();
  const Bytes data = random_bytes(400000, 41);
  for (ArchiveFormat f : kKinds) {
    auto progress = new_progress();
    auto counted =
        std::make_unique<CountingRead>(std::make_unique<MemoryReader>(compress_with_tool(f, data)), progress);
    auto decoder = streams::open_stream_decoder(f, std::move(counted));
    ASSERT_TRUE(decoder);
    Bytes buf(1000);
    ASSERT_TRUE((*decoder)->read(buf));
    progress->cancel = true;
    IoResult<std::size_t> r = std::size_t{1};
    for (int i = 0; i < 1000 && r && *r > 0; ++i) r = (*decoder)->read(buf);
    ASSERT_FALSE(r) << format_name(f);
    EXPECT_TRUE(r.error().is_cancel());
    EXPECT_EQ(error_from_io(r.error()), ArchiveError::cancelled());
  }
}

// Records the sizes the decoder asks its input for.
class RecordingReader final : public Reader {
 public:
  explicit RecordingReader(Bytes data, std::size_t& largest) : inner_(std::move(data)), largest_(largest) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    largest_ = std::max(largest_, buf.size());
    return inner_.read(buf);
  }

 private:
  MemoryReader inner_;
  std::size_t& largest_;
};

// Each decoder reads its input in blocks of its own size, not in the
// caller's small reads.
TEST(StreamDecoder, InputBlockSizes) {
  require_tools();
  const Bytes data = random_bytes(600000, 51);
  const std::pair<ArchiveFormat, std::size_t> cases[] = {{ArchiveFormat::Gz, 32 * 1024},
                                                         {ArchiveFormat::Xz, 8 * 1024},
                                                         {ArchiveFormat::Zst, 131075},
                                                         {ArchiveFormat::Bz2, 8 * 1024}};
  for (auto [f, block] : cases) {
    std::size_t largest = 0;
    auto got = decode_all(f, std::make_unique<RecordingReader>(compress_with_tool(f, data), largest), 100);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.data.size(), data.size());
    EXPECT_EQ(largest, block) << format_name(f);
  }
}

// Optional gzip header fields, each of them skipped (and the header CRC
// checked), built here around the deflate body of a real member.
TEST(GzipDecoder, OptionalHeaderFields) {
  if (!have_tool("gzip")) GTEST_SKIP();
  const Bytes data = text_bytes(20000, 61);
  const Bytes member = compress_with_tool(ArchiveFormat::Gz, data);  // plain 10-byte header
  const Bytes body(member.begin() + 10, member.end());               // deflate data and trailer
  auto build = [&](std::uint8_t flags, bool bad_hcrc) {
    Bytes h = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    if (flags & 0x04)
      append(h, std::string("\x05\x00"
                            "ab\0cd",
                            7));
    if (flags & 0x08) append(h, std::string("name.txt\0", 9));
    if (flags & 0x10) append(h, std::string("a comment\0", 10));
    if (flags & 0x02) {
      std::uint32_t crc = crc32(0, h.data(), static_cast<uInt>(h.size())) ^ (bad_hcrc ? 1 : 0);
      h.push_back(static_cast<std::uint8_t>(crc));
      h.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return concat(h, body);
  };
  for (std::uint8_t flags : {0x01, 0x04, 0x08, 0x10, 0x02, 0x1F}) {
    for (Feed feed : {Feed::Whole, Feed::Pieces}) {
      auto got = decode_bytes(ArchiveFormat::Gz, concat(build(flags, false), build(0x1E, false)), feed);
      EXPECT_FALSE(got.error) << int(flags) << ": " << got.error->text();
      EXPECT_TRUE(got.data == concat(data, data)) << int(flags);
    }
  }
  auto got = decode_bytes(ArchiveFormat::Gz, build(0x0A, true));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text(), "invalid gzip header");
  EXPECT_TRUE(got.data.empty());
}

// A bad first header is held until the first read: building never fails.
TEST(GzipDecoder, BadHeaderFailsTheFirstRead) {
  Bytes input = {0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3};
  auto decoder = streams::open_stream_decoder(ArchiveFormat::TarGz, std::make_unique<MemoryReader>(input));
  ASSERT_TRUE(decoder);
  Bytes buf(10);
  auto r = (*decoder)->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid gzip header");
  EXPECT_EQ(error_from_io(r.error()), ArchiveError::io("invalid gzip header"));
}

}  // namespace
}  // namespace hz::test
