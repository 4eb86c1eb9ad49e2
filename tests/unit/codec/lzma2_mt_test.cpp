// The multi-threaded LZMA2 coder against a reference made with liblzma's
// one-shot encoder, piece by piece: the same bytes whatever the piece count,
// the workers, the piece size or the way the input is written; and a coder
// abandoned in the middle of a piece stops its workers, having written only a
// prefix of the stream.
#include "codec/lzma2_mt.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>

#include "codec/lzma2_raw.h"
#include "test_support.h"

namespace hz::codec {
namespace {

constexpr std::size_t MiB = 1 << 20;

// Text with stretches of noise, so that pieces differ in how well they pack.
std::vector<std::uint8_t> mixed_bytes(std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t seed = 1; out.size() < n; ++seed) {
    auto part = seed % 3 == 0 ? test::random_bytes(100'000, seed) : test::text_bytes(300'000, seed);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

// Each piece of `chunk` bytes as one run of the one-shot encoder without its
// end marker, then a single end marker.
std::vector<std::uint8_t> reference(std::uint32_t preset, std::span<const std::uint8_t> data, std::size_t chunk) {
  lzma_options_lzma opt{};
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    auto piece = data.subspan(at, std::min(chunk, data.size() - at));
    std::vector<std::uint8_t> packed(lzma_stream_buffer_bound(piece.size()));
    std::size_t size = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, piece.data(), piece.size(), packed.data(), &size, packed.size()),
              LZMA_OK);
    EXPECT_TRUE(size > 0 && packed[size - 1] == 0);
    stream.insert(stream.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size) - 1);
  }
  stream.push_back(0);
  return stream;
}

std::vector<std::uint8_t> encode(const Lzma2Settings& s, std::span<const std::uint8_t> data, std::size_t write_size) {
  std::vector<std::uint8_t> out;
  VectorWriter w(out);
  auto enc = Lzma2Encoder::create(s, w);
  EXPECT_TRUE(enc);
  if (!enc) return out;
  for (std::size_t at = 0; at < data.size(); at += write_size) {
    EXPECT_TRUE((*enc)->write(data.subspan(at, std::min(write_size, data.size() - at))));
  }
  EXPECT_TRUE((*enc)->finish());
  return out;
}

TEST(Lzma2EncoderPieces, SameBytesAsEachPieceEncodedAlone) {
  struct Input {
    const char* label;
    std::size_t size;
  };
  const Input inputs[] = {
      {"empty", 0},
      {"one byte", 1},
      {"exactly one piece", MiB},
      {"one piece and one byte", MiB + 1},
      {"more pieces than workers, the last one short", 7 * MiB + 12'345},
  };
  struct Setup {
    const char* label;
    Lzma2Settings settings;
  };
  const Setup setups[] = {
      {"3 workers, 1 MiB pieces", {.preset = 1, .workers = 3, .chunk = MiB}},
      {"8 workers, 2 MiB pieces, preset 3", {.preset = 3, .workers = 8, .chunk = 2 * MiB}},
  };
  for (const auto& input : inputs) {
    const auto data = mixed_bytes(input.size);
    for (const auto& setup : setups) {
      SCOPED_TRACE(std::string(input.label) + ", " + setup.label);
      const auto want = reference(setup.settings.preset, data, setup.settings.chunk);
      // As the 7z writer writes, in pieces that cross the slices and pieces
      // of the coder, and byte by byte.
      std::vector<std::size_t> write_sizes = {4096, 1'000'003};
      if (input.size <= MiB + 1) write_sizes.push_back(1);
      for (std::size_t write_size : write_sizes) {
        SCOPED_TRACE("writes of " + std::to_string(write_size));
        EXPECT_EQ(encode(setup.settings, data, write_size), want);
      }
    }
  }
}

TEST(Lzma2EncoderPieces, PiecesLargerThanTheReadAhead) {
  // 12 MiB pieces on 2 workers: while both workers are busy, the piece
  // being filled is held only a few slices ahead of its worker, and once one
  // is free the rest is read at once and the third piece starts. The bytes
  // stay those of each piece encoded alone; a coder dropped while the piece
  // is held back stops after a prefix.
  const Lzma2Settings settings{.preset = 1, .workers = 2, .chunk = 12 * MiB};
  const auto data = mixed_bytes(3 * 12 * MiB + 5);
  const auto full = reference(settings.preset, data, settings.chunk);
  EXPECT_EQ(encode(settings, data, 1'000'003), full);
  std::vector<std::uint8_t> out;
  {
    VectorWriter w(out);
    auto enc = Lzma2Encoder::create(settings, w);
    ASSERT_TRUE(enc);
    ASSERT_TRUE((*enc)->write(std::span<const std::uint8_t>(data).first(12 * MiB + 10 * MiB)));
  }
  ASSERT_LE(out.size(), full.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()));
}

TEST(Lzma2EncoderPieces, AbandonedMidPieceStopsAfterAPrefix) {
  // Four pieces under way on four workers, the third half filled, when the
  // coder is dropped without finish: it returns once its workers have
  // stopped, and what it wrote is the start of the full stream.
  const Lzma2Settings settings{.preset = 1, .workers = 4, .chunk = MiB};
  const auto data = mixed_bytes(6 * MiB);
  const auto full = reference(settings.preset, data, settings.chunk);
  for (std::size_t written : {std::size_t{0}, 2 * MiB + MiB / 2, 5 * MiB + 4096}) {
    SCOPED_TRACE(written);
    std::vector<std::uint8_t> out;
    {
      VectorWriter w(out);
      auto enc = Lzma2Encoder::create(settings, w);
      ASSERT_TRUE(enc);
      for (std::size_t at = 0; at < written; at += 4096) {
        ASSERT_TRUE((*enc)->write(std::span<const std::uint8_t>(data).subspan(at, 4096)));
      }
    }
    ASSERT_LE(out.size(), full.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()));
  }
}

// A cancel raised once all the input is in, while the workers are still at
// their pieces, ends finish() with the cancel failure instead of waiting for
// them; dropping the coder then stops and joins every worker.
TEST(Lzma2EncoderPieces, CancelWhileTheWorkersFinish) {
  std::atomic<bool> cancel{false};
  const Lzma2Settings settings{.preset = 6, .workers = 3, .chunk = MiB, .cancel = &cancel};
  const auto data = mixed_bytes(7 * MiB + 99);
  const std::size_t threads_before = test::thread_count();
  std::vector<std::uint8_t> out;
  {
    VectorWriter w(out);
    auto enc = Lzma2Encoder::create(settings, w);
    ASSERT_TRUE(enc);
    ASSERT_TRUE((*enc)->write(data));
    cancel = true;
    auto done = (*enc)->finish();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is_cancel());
  }
  EXPECT_EQ(test::thread_count(), threads_before);
  EXPECT_LT(out.size(), reference(settings.preset, data, settings.chunk).size());
}

// Under a memory budget fewer pieces run at once: never more than the
// budget holds, at least one, and the bytes are those of the same pieces
// encoded alone.
TEST(Lzma2EncoderPieces, MemoryBudgetCapsThePiecesUnderWay) {
  const std::uint32_t preset = 3;
  const auto data = mixed_bytes(9 * MiB + 7);
  const auto full = reference(preset, data, MiB);
  const std::uint64_t each = RawLzma2Encoder::memory_usage(preset) + MiB;
  ASSERT_GT(RawLzma2Encoder::memory_usage(preset), 0u);
  struct Case {
    std::uint64_t budget;
    std::uint32_t allowed;
  };
  const Case cases[] = {{0, 6}, {1, 1}, {each, 1}, {2 * each + each / 2, 2}, {3 * each, 3}, {100 * each, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(lzma2_pieces_within(c.budget, preset, MiB, 6), c.allowed);
    const Lzma2Settings settings{.preset = preset, .workers = 6, .chunk = MiB, .memory_budget = c.budget};
    std::vector<std::uint8_t> out;
    VectorWriter w(out);
    auto enc = Lzma2Encoder::create(settings, w);
    ASSERT_TRUE(enc);
    for (std::size_t at = 0; at < data.size(); at += 65536) {
      ASSERT_TRUE((*enc)->write(
          std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(65536, data.size() - at))));
    }
    ASSERT_TRUE((*enc)->finish());
    EXPECT_EQ(out, full);
    EXPECT_GE((*enc)->peak_under_way(), 1u);
    EXPECT_LE((*enc)->peak_under_way(), c.allowed);
  }
}

}  // namespace
}  // namespace hz::codec
