#include "codec/bzip2_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "bzip2_test_input.h"
#include "codec/bzip2_blocks.h"
#include "codec/bzip2_decoder.h"
#include "decoder_test_support.h"
#include "io/progress.h"

namespace hz::test {
namespace {

// A stream start as the decoder looks for it: "BZh9" and the first block's
// magic.
const Bytes kFalseStart = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};

struct Bz2Decode {
  Decoded decoded;
  bool threaded = false;
};

Bz2Decode decode_bz2(const Bytes& input, unsigned threads, Feed feed, int cancel_after_reads = 0) {
  auto in = bz2_test_input(input, feed, cancel_after_reads);
  auto reader = codec::make_bzip2_decoder(std::move(in), threads);
  Bz2Decode out;
  out.decoded = read_decoded(*reader, 100000);
  out.threaded = codec::bzip2_decoder_is_threaded(*reader);
  return out;
}

// Several streams, as parallel compressors write them, decode on several
// threads to the same bytes and the same failure as on one thread; so does a
// stream of many blocks (block by block); a seeming stream start that is
// not one changes nothing.
TEST(Bzip2Decoder, StreamsOnThreadsMatchTheSingleThread) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  std::vector<Bytes> parts;
  for (std::uint32_t i = 0; i < 7; ++i) parts.push_back(mixed_data(60000 + 9000 * i, 20000, 40 + i));
  parts.insert(parts.begin() + 3, Bytes{});  // an empty stream among them
  Bytes data, streams;
  std::vector<std::size_t> starts;
  for (const Bytes& p : parts) {
    data = concat(data, p);
    starts.push_back(streams.size());
    streams = concat(streams, compress_with_tool(ArchiveFormat::Bz2, p));
  }
  const Bytes blocks = compress_with_tool(ArchiveFormat::Bz2, data, "-1");
  auto overwrite = [](Bytes& b, std::size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };

  struct Case {
    const char* name;
    const Bytes* base;
    std::function<void(Bytes&)> apply;
    bool threaded;  // streams decoded on workers are handed out
    bool fails;
  };
  const Case cases[] = {
      {"streams", &streams, [](Bytes&) {}, true, false},
      {"one stream of many blocks", &blocks, [](Bytes&) {}, true, false},
      {"false start inside a later stream", &streams,
       [&](Bytes& b) { overwrite(b, (starts[5] + starts[6]) / 2, kFalseStart); }, true, true},
      {"false start inside the one stream", &blocks, [&](Bytes& b) { overwrite(b, b.size() / 3, kFalseStart); }, true,
       true},
      {"false start after the streams", &streams, [&](Bytes& b) { b = concat(b, concat(kFalseStart, Bytes(50, 7))); },
       true, true},
      {"damage in a later stream", &streams, [&](Bytes& b) { b[(starts[6] + starts[7]) / 2] ^= 0x21; }, true, true},
      {"stream crc wrong in a later stream", &streams, [&](Bytes& b) { b[starts[7] - 3] ^= 0x01; }, true, true},
      {"cut in a later stream", &streams, [&](Bytes& b) { b.resize((starts[5] + starts[6]) / 2); }, true, true},
      {"cut just after a stream start", &streams, [&](Bytes& b) { b.resize(starts[6] + 10); }, true, true},
      {"garbage after the streams", &streams, [](Bytes& b) { b = concat(b, Bytes(30, 'x')); }, true, true},
  };
  for (const Case& c : cases) {
    Bytes input = *c.base;
    c.apply(input);
    Bz2Decode one = decode_bz2(input, 1, Feed::Whole);
    EXPECT_FALSE(one.threaded) << c.name;
    ASSERT_EQ(one.decoded.error.has_value(), c.fails) << c.name;
    if (!c.fails) {
      EXPECT_TRUE(one.decoded.data == data) << c.name;
    }
    for (Feed feed : {Feed::Whole, Feed::Pieces}) {
      Bz2Decode many = decode_bz2(input, 4, feed);
      EXPECT_EQ(many.threaded, c.threaded) << c.name;
      EXPECT_TRUE(many.decoded.data == one.decoded.data)
          << c.name << ": " << many.decoded.data.size() << " bytes, one thread " << one.decoded.data.size();
      ASSERT_EQ(many.decoded.error.has_value(), c.fails) << c.name;
      if (c.fails) {
        EXPECT_EQ(many.decoded.error->text(), one.decoded.error->text()) << c.name;
      }
    }
  }
}

// Streams and blocks that decode to more than a worker may hold in memory
// are decoded on the reading thread, which streams them.
TEST(Bzip2Decoder, StreamsTooLargeForAPieceDecodeOnTheReadingThread) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const Bytes zeros(9 * 1024 * 1024, 0);
  const Bytes tail = text_bytes(5000, 81);
  const Bytes z = compress_with_tool(ArchiveFormat::Bz2, zeros);
  const Bytes input = concat(concat(z, z), compress_with_tool(ArchiveFormat::Bz2, tail));
  Bz2Decode run = decode_bz2(input, 4, Feed::Whole);
  EXPECT_FALSE(run.decoded.error);
  EXPECT_TRUE(run.decoded.data == concat(concat(zeros, zeros), tail));
  auto blocks = codec::make_bzip2_blocks_decoder(std::make_unique<MemoryReader>(input), 4);
  Decoded decoded = read_decoded(*blocks, 100000);
  EXPECT_FALSE(decoded.error);
  EXPECT_TRUE(decoded.data == run.decoded.data);
  EXPECT_EQ(codec::bzip2_block_counts(*blocks).on_caller, 2u);
  EXPECT_EQ(codec::bzip2_block_counts(*blocks).from_workers, 1u);
}

// A worker's piece holds no more output than it is allowed: a stream that
// decodes to exactly the limit comes whole, one that decodes to a byte more
// is refused and keeps nothing, and the buffer is never grown past the
// limit (a grown buffer would be charged for more than its piece).
TEST(Bzip2Decoder, WholeStreamOutputStopsAtTheLimit) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  const std::size_t limit = 600 * 1024 + 123;  // not a multiple of the decoding step
  const Bytes data = text_bytes(limit + 1, 29);
  const std::atomic<bool> stop{false};
  for (std::size_t size : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(size);
    const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    const Bytes packed = compress_with_tool(ArchiveFormat::Bz2, part);
    std::vector<std::uint8_t> output;
    const bool whole = codec::decode_whole_stream(packed, output, limit, stop);
    EXPECT_EQ(whole, size <= limit);
    EXPECT_TRUE(whole ? output == part : output.empty());
    EXPECT_LE(output.capacity(), limit);
  }
}

// Cancel set while the input is read ends decoding with the cancel failure
// after a prefix of the data, part of the way in.
TEST(Bzip2Decoder, CancelWhileReadingStreams) {
  if (!have_tool("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  Bytes data, streams;
  for (std::uint32_t i = 0; i < 16; ++i) {
    Bytes p = mixed_data(30000, 70000, 60 + i);
    data = concat(data, p);
    streams = concat(streams, compress_with_tool(ArchiveFormat::Bz2, p));
  }
  for (int reads : {1, 3, 12, 60}) {
    for (unsigned threads : {1u, 4u}) {
      Bz2Decode run = decode_bz2(streams, threads, Feed::Whole, reads);
      ASSERT_TRUE(run.decoded.error) << reads << " reads, " << threads << " threads";
      EXPECT_TRUE(run.decoded.error->is_cancel()) << run.decoded.error->text();
      EXPECT_TRUE(run.decoded.data.size() < data.size() &&
                  std::equal(run.decoded.data.begin(), run.decoded.data.end(), data.begin()))
          << reads << " reads, " << threads << " threads";
      if (reads == 60) {
        EXPECT_FALSE(run.decoded.data.empty()) << threads << " threads";
        EXPECT_EQ(run.threaded, threads > 1);
      }
    }
  }
}

}  // namespace
}  // namespace hz::test
