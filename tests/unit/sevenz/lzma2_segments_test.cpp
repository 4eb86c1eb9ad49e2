// The LZMA2 coder on several threads against the same coder on one: the same
// bytes and the same failure for streams with and without dictionary resets,
// intact, damaged in a later piece, cut short, failing or cancelled mid-way;
// and a 7z that 7zz writes with several blocks reads through the threads.
#include "codec/lzma2_segments.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "io/file.h"
#include "io/progress.h"
#include "piece_reader.h"
#include "sevenz/archive.h"
#include "sevenz/lzma_coders.h"
#include "test_support.h"

namespace hz::sevenz {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
constexpr std::uint8_t kDictProp = 16;  // a 1 MiB dictionary, as preset 1 uses

// A raw LZMA2 stream and where each of its pieces starts.
struct Stream {
  Bytes bytes;
  std::vector<std::size_t> starts;
};

// Each piece compressed alone (so it starts with a dictionary reset), joined
// without their end markers, then one end marker. One piece: a stream
// without a reset past its start.
Stream lzma2_of(const std::vector<Bytes>& pieces) {
  lzma_options_lzma opt{};
  EXPECT_FALSE(lzma_lzma_preset(&opt, 1));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream s;
  for (const Bytes& p : pieces) {
    Bytes packed(lzma_stream_buffer_bound(p.size()));
    std::size_t size = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, p.data(), p.size(), packed.data(), &size, packed.size()),
              LZMA_OK);
    s.starts.push_back(s.bytes.size());
    s.bytes.insert(s.bytes.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size) - 1);
  }
  s.bytes.push_back(0x00);
  return s;
}

Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Text and incompressible stretches (stored chunks, some with the reset), in
// pieces of uneven size: one too small to be a segment of its own.
std::vector<Bytes> sample_pieces() {
  std::vector<Bytes> pieces;
  const std::size_t sizes[] = {1536 * KiB, MiB, 300 * KiB, 2 * MiB, MiB, 1200 * KiB};
  std::uint32_t seed = 1;
  for (std::size_t n : sizes) {
    Bytes p = seed % 3 == 0 ? test::random_bytes(n, seed) : test::text_bytes(n, seed);
    if (seed % 3 == 1) {  // some noise inside a text piece
      Bytes noise = test::random_bytes(100 * KiB, seed + 50);
      std::copy(noise.begin(), noise.end(), p.begin() + std::ptrdiff_t(n / 3));
    }
    pieces.push_back(std::move(p));
    ++seed;
  }
  return pieces;
}

struct Input {
  Bytes bytes;
  std::size_t piece_cap = 0;  // 0: reads as large as asked for
  std::optional<IoError> failure;
  std::uint64_t cancel_after = 0;  // bytes read, when set
};

struct Decoded {
  Bytes data;
  std::optional<IoError> error;
  bool parallel = false;
};

Decoded decode(const Input& input, std::uint64_t out_size, unsigned threads) {
  std::unique_ptr<Reader> in = std::make_unique<test::PieceReader>(
      input.bytes, input.piece_cap == 0 ? test::Pieces(SIZE_MAX) : test::Pieces::cycling(input.piece_cap),
      input.failure ? input.bytes.size() : SIZE_MAX, input.failure.value_or(IoError::cancelled()));
  if (input.cancel_after > 0) {
    auto progress = new_progress();
    progress->cancel_at_done = input.cancel_after;
    in = std::make_unique<CountingRead>(std::move(in), progress);
  }
  const std::uint8_t props[] = {kDictProp};
  Decoded out;
  auto reader = open_lzma2(props, std::move(in), out_size, std::uint64_t{1} << 30, threads);
  if (!reader) {
    ADD_FAILURE() << reader.error().text();
    return out;
  }
  std::vector<std::uint8_t> buf(100'000);
  for (;;) {
    auto n = (*reader)->read(buf);
    if (!n) {
      out.error = n.error();
      break;
    }
    if (*n == 0) break;
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n));
  }
  out.parallel = codec::lzma2_decoder_is_parallel(**reader);
  return out;
}

// The sample pieces, all of them, and their streams with and without resets.
struct Sample {
  std::vector<Bytes> pieces = sample_pieces();
  Bytes data = joined(pieces);
  Stream reset = lzma2_of(pieces);
  Stream plain = lzma2_of({data});
};

const Sample& sample() {
  static const Sample s;
  return s;
}

TEST(Lzma2Segments, SameBytesAndFailuresAsOneThread) {
  const auto& [pieces, data, reset, plain] = sample();
  ASSERT_EQ(reset.starts.size(), 6u);
  // Segments: pieces 0, 1, 2 and 3 (piece 2 is too short alone), 4, 5.
  const std::size_t later = reset.starts[3];     // inside the third segment
  const std::size_t boundary = reset.starts[4];  // where the fourth starts
  const std::size_t first_two = pieces[0].size() + pieces[1].size();

  struct Case {
    const char* name;
    const Stream* stream;
    std::function<void(Input&)> change;
    bool whole;     // decodes to the data without a failure
    bool parallel;  // some of it on worker threads
  };
  auto set = [](std::size_t at, std::uint8_t v) { return [at, v](Input& in) { in.bytes[at] = v; }; };
  auto cut = [](std::size_t at) { return [at](Input& in) { in.bytes.resize(at); }; };
  const Case cases[] = {
      {"with resets", &reset, nullptr, true, true},
      {"with resets, read in pieces of a few bytes", &reset, [](Input& in) { in.piece_cap = 7; }, true, true},
      {"without a reset", &plain, nullptr, true, false},
      {"damaged inside a later piece", &reset, set(later + 40'000, 0x5A), false, true},
      {"a later chunk header made invalid", &reset, set(boundary, 0x03), false, true},
      {"a later reset taken away", &reset, set(boundary, 0xC0), false, true},
      {"a later piece's size made larger", &reset, set(boundary + 1, 0xFF), false, true},
      {"cut short inside a later piece", &reset, cut(later + 12'345), false, true},
      {"cut short inside a chunk header", &reset, cut(later + 2), false, true},
      {"cut short at a piece start", &reset, cut(boundary), false, true},
      {"without its end byte", &reset, cut(reset.bytes.size() - 1), false, true},
      {"the input fails inside a later piece", &reset,
       [&](Input& in) {
         in.bytes.resize(later + 5000);
         in.failure = IoError::make(IoErrorKind::Other, "disk gone");
       },
       false, true},
      {"without a reset, damaged", &plain, set(plain.bytes.size() / 2, 0x5A), false, false},
      {"without a reset, cut short", &plain, cut(plain.bytes.size() / 2), false, false},
      {"the first piece damaged", &reset, set(20'000, 0x00), false, false},
      {"no chunk at all", nullptr, nullptr, true, false},
  };
  const Stream empty{{0x00}, {0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input input;
    input.bytes = c.stream ? c.stream->bytes : empty.bytes;
    if (c.change) c.change(input);
    const std::uint64_t size = c.stream ? data.size() : 0;
    Decoded one = decode(input, size, 1);
    Decoded many = decode(input, size, 4);
    EXPECT_FALSE(one.parallel);
    EXPECT_EQ(many.parallel, c.parallel);
    EXPECT_EQ(one.data.size(), many.data.size());
    EXPECT_TRUE(one.data == many.data);
    ASSERT_EQ(one.error.has_value(), many.error.has_value());
    EXPECT_EQ(one.error.has_value(), !c.whole);
    if (one.error) {
      EXPECT_EQ(one.error->kind, many.error->kind);
      EXPECT_EQ(one.error->text(), many.error->text());
    }
    if (c.whole) {
      EXPECT_EQ(many.data.size(), size);
    }
    if (!c.whole && c.parallel) {
      EXPECT_GE(many.data.size(), first_two) << "the segments before the damage";
    }
  }
}

// Where a stream goes on past the coder's output size, the segments stop and
// the rest is decoded as on one thread.
TEST(Lzma2Segments, StreamLongerThanItsOutputSize) {
  const Bytes& data = sample().data;
  Input input;
  input.bytes = sample().reset.bytes;
  Decoded short_one = decode(input, 2 * MiB, 1);
  Decoded short_many = decode(input, 2 * MiB, 4);
  EXPECT_TRUE(short_one.data == short_many.data);
  EXPECT_EQ(short_many.data.size(), data.size());
  EXPECT_TRUE(short_many.parallel);
}

// A cancel from the input ends decoding with the cancel failure, having
// handed out only a part of the data.
TEST(Lzma2Segments, CancelledMidWay) {
  const Bytes& data = sample().data;
  Input input;
  input.bytes = sample().reset.bytes;
  const std::uint64_t size = input.bytes.size();
  for (std::uint64_t at : {std::uint64_t{1}, size / 4, size / 2, size * 9 / 10}) {
    SCOPED_TRACE(at);
    input.cancel_after = at;
    for (unsigned threads : {1u, 4u}) {
      Decoded d = decode(input, data.size(), threads);
      ASSERT_TRUE(d.error);
      EXPECT_TRUE(d.error->is_cancel());
      EXPECT_LT(d.data.size(), data.size());
      EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin()));
    }
  }
}

// 7zz's multi-threaded LZMA2 coder resets the dictionary between its blocks;
// with a small dictionary the blocks are small, and a solid archive of a few
// MiB holds more than four of them.
TEST(Lzma2Segments, SevenZipBlocksReadOnThreads) {
  if (!test::have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: decoding stays on one thread";
  test::TempDir dir;
  std::map<std::string, Bytes> files;
  files["text.txt"] = test::text_bytes(4 * MiB + 123, 5);
  files["noise.bin"] = test::random_bytes(700 * KiB, 6);
  files["more.txt"] = test::text_bytes(1500 * KiB, 7);
  test::fs::create_directories(dir / "in");
  for (const auto& [name, bytes] : files) test::write_bytes(dir / "in" / name, bytes);
  auto made = test::run("cd " + test::sh_quote((dir / "in").string()) +
                        " && 7zz a -bd -mx=5 -mmt=8 -m0=lzma2:d=256k ../a.7z . >/dev/null");
  ASSERT_EQ(made.status, 0) << made.output;

  auto in = FileReader::open(dir / "a.7z");
  ASSERT_TRUE(in);
  auto archive = Archive::open(**in, "");
  ASSERT_TRUE(archive) << archive.error().text();
  ASSERT_EQ(archive->folders().size(), 1u);
  const std::uint64_t before = codec::lzma2_parallel_segments();
  std::map<std::string, Bytes> seen;
  auto run = archive->run(**in, [&](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
    Bytes out;
    auto n = read_to_end(data, out);
    if (!n) return unexpected(SevenZError::io_failure(n.error(), e.name));
    if (!e.is_dir) seen[e.name] = std::move(out);
    return RunAnswer::Continue;
  });
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(seen == files);
  EXPECT_GT(codec::lzma2_parallel_segments() - before, 4u);
}

}  // namespace
}  // namespace hz::sevenz
