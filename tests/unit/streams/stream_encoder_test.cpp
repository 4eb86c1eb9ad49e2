// The stream encoders: round trips through the libraries' own decoders, the
// settings that reach the compressed bytes, and failures of the sink.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include "streams/format_encoder.h"
#define ZSTD_STATIC_LINKING_ONLY  // frame header inspection
#include <zstd.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace hz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses `data` in uneven pieces and finishes.
Bytes encode(ArchiveFormat format, const Bytes& data, std::uint32_t level = 5, std::uint32_t threads = 2) {
  Bytes out;
  // The encoder takes ownership of a VectorWriter that appends to `out`, so everything the encoder
  // emits lands in the returned vector.
  auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(out), format, level, threads);
  EXPECT_TRUE(enc.has_value());
  // On a failed build the empty result makes every later comparison against the real data fail,
  // with no further calls on a missing encoder.
  if (!enc) return {};
  // Piece sizes grow as piece*3+7, so the writes are 1, 10, 37, 118, 361, … bytes, and the encoder
  // sees both tiny and large writes in one stream; the last write is cut to what is left.
  std::size_t pos = 0, piece = 1;
  while (pos < data.size()) {
    std::size_t n = std::min(piece, data.size() - pos);
    EXPECT_TRUE(write_all(**enc, std::span(data).subspan(pos, n)).has_value());
    pos += n;
    piece = piece * 3 + 7;
  }
  // finish() writes the format's closing bytes; without it the libraries' decoders below would
  // report a cut stream.
  EXPECT_TRUE((*enc)->finish().has_value());
  return out;
}

Bytes gunzip(const Bytes& in) {
  z_stream z{};
  // zlib's windowBits 15 plus 16 asks inflate for a gzip wrapper. inflate stops at the end of the
  // first member, so the avail_in check also rejects any bytes after it.
  EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  Bytes out(1 << 20);
  Bytes all;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int ret;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&z, Z_NO_FLUSH);
    all.insert(all.end(), out.data(), out.data() + (out.size() - z.avail_out));
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return all;
}

Bytes unxz(const Bytes& in) {
  lzma_stream s = LZMA_STREAM_INIT;
  // No memory limit and no flags: the decoder stops at the end of the first .xz stream, and
  // LZMA_FINISH tells it all input is already given.
  EXPECT_EQ(lzma_stream_decoder(&s, UINT64_MAX, 0), LZMA_OK);
  Bytes out(1 << 20), all;
  s.next_in = in.data();
  s.avail_in = in.size();
  lzma_ret ret;
  do {
    s.next_out = out.data();
    s.avail_out = out.size();
    ret = lzma_code(&s, LZMA_FINISH);
    all.insert(all.end(), out.data(), out.data() + (out.size() - s.avail_out));
  } while (ret == LZMA_OK);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  lzma_end(&s);
  return all;
}

Bytes unzstd(const Bytes& in) {
  ZSTD_DStream* d = ZSTD_createDStream();
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  Bytes out(1 << 20), all;
  std::size_t ret = 1;
  // The loop feeds until all input is consumed. A final return of 0 means the last call ended a
  // frame with everything flushed, so a cut frame leaves a nonzero hint and fails.
  while (ib.pos < ib.size) {
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ret = ZSTD_decompressStream(d, &ob, &ib);
    EXPECT_FALSE(ZSTD_isError(ret));
    if (ZSTD_isError(ret)) break;
    all.insert(all.end(), out.data(), out.data() + ob.pos);
  }
  EXPECT_EQ(ret, 0u);
  ZSTD_freeDStream(d);
  return all;
}

Bytes bunzip2(const Bytes& in) {
  bz_stream s{};
  // Verbosity 0 and small 0 select bzip2's normal-memory decoder. The loop runs until the stream
  // end marker, and any other code ends it as a failure.
  EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
  Bytes out(1 << 20), all;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  s.avail_in = static_cast<unsigned>(in.size());
  int ret;
  do {
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    ret = BZ2_bzDecompress(&s);
    all.insert(all.end(), out.data(), out.data() + (out.size() - s.avail_out));
  } while (ret == BZ_OK);
  EXPECT_EQ(ret, BZ_STREAM_END);
  BZ2_bzDecompressEnd(&s);
  return all;
}

// Each tar variant uses the same decoder as its plain format, since these tests hand the encoders
// raw bytes rather than tar records. Plain Tar falls to the default and is returned unchanged.
Bytes decode(ArchiveFormat f, const Bytes& in) {
  switch (f) {
    case ArchiveFormat::Gz:
    case ArchiveFormat::TarGz:
      return gunzip(in);
    case ArchiveFormat::Xz:
    case ArchiveFormat::TarXz:
      return unxz(in);
    case ArchiveFormat::Zst:
    case ArchiveFormat::TarZst:
      return unzstd(in);
    case ArchiveFormat::Bz2:
    case ArchiveFormat::TarBz2:
      return bunzip2(in);
    default:
      return in;
  }
}

Bytes sample_data() {
  Bytes d = test::text_bytes(250 * 1000, 3);
  Bytes r = test::random_bytes(50 * 1000, 4);
  // 250,000 bytes of text with 50,000 random bytes inserted at offset 1000 give 300,000 bytes that
  // mix compressible and incompressible parts.
  d.insert(d.begin() + 1000, r.begin(), r.end());
  return d;
}

TEST(StreamEncoder, EveryFormatRoundTripsThroughItsLibrary) {
  const Bytes data = sample_data();
  const ArchiveFormat formats[] = {ArchiveFormat::Tar,    ArchiveFormat::TarGz,  ArchiveFormat::TarXz,
                                   ArchiveFormat::TarZst, ArchiveFormat::TarBz2, ArchiveFormat::Gz,
                                   ArchiveFormat::Xz,     ArchiveFormat::Zst,    ArchiveFormat::Bz2};
  for (ArchiveFormat f : formats) {
    for (std::uint32_t level : {1u, 9u}) {
      // Compressed tar formats run only at level 1, while plain formats and Tar run at both
      // levels.
      if (level == 9 && is_tar_family(f) && f != ArchiveFormat::Tar) continue;  // same coder as its pair
      SCOPED_TRACE(std::string(format_name(f)) + " level " + std::to_string(level));
      Bytes packed = encode(f, data, level);
      // Only Tar may fail to shrink, because it passes the bytes through.
      if (f != ArchiveFormat::Tar) {
        EXPECT_LT(packed.size(), data.size());
      }
      EXPECT_EQ(decode(f, packed), data);
      // An empty input still gives a complete stream.
      EXPECT_EQ(decode(f, encode(f, {}, level)), Bytes{});
    }
  }
}

TEST(StreamEncoder, PlainTarPassesBytesUnchanged) {
  Bytes data = test::random_bytes(100 * 1000);
  EXPECT_EQ(encode(ArchiveFormat::Tar, data), data);
}

TEST(StreamEncoder, RefusesFormatsThatAreNotStreams) {
  for (ArchiveFormat f : {ArchiveFormat::Zip, ArchiveFormat::SevenZ, ArchiveFormat::Rar}) {
    Bytes out;
    auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(out), f, 5, 1);
    ASSERT_FALSE(enc.has_value());
    EXPECT_EQ(enc.error(), ArchiveError::unsupported());
  }
}

TEST(StreamEncoder, GzipHeaderBytesFollowTheLevel) {
  // level -> extra flags byte
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 4}, {1, 4}, {2, 0}, {5, 0}, {8, 0}, {9, 2}, {200, 2}};
  const Bytes data = test::text_bytes(5000);
  for (auto [level, xfl] : cases) {
    SCOPED_TRACE(level);
    Bytes gz = encode(ArchiveFormat::Gz, data, level);
    // 18 bytes is the smallest possible member: a 10-byte header plus the 8-byte trailer.
    ASSERT_GE(gz.size(), 18u);
    // Byte 8 is the extra-flags value taken from the level (4 at levels up to 1, 2 at 9 and above,
    // 0 between). Byte 9 is 0xFF, the "unknown" system code.
    EXPECT_EQ(Bytes(gz.begin(), gz.begin() + 10), (Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, xfl, 0xFF}));
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    Bytes trailer(gz.end() - 8, gz.end());
    // The trailer is the CRC-32 followed by the input size, both little-endian. For 5000 bytes the
    // size is 0x1388, giving 0x88 0x13 0 0.
    EXPECT_EQ(trailer,
              (Bytes{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                     static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24), 0x88, 0x13, 0, 0}));
  }
}

TEST(StreamEncoder, LevelsOutOfRangeActAsTheNearestLevel) {
  const Bytes data = test::text_bytes(300 * 1000, 9);
  for (ArchiveFormat f : {ArchiveFormat::Gz, ArchiveFormat::Zst, ArchiveFormat::Bz2, ArchiveFormat::Xz}) {
    SCOPED_TRACE(format_name(f));
    // The outputs must be byte-identical, so levels 0 and 200 are clamped to 1 and 9 before any
    // coder setting is derived.
    EXPECT_EQ(encode(f, data, 0, 1), encode(f, data, 1, 1));
    EXPECT_EQ(encode(f, data, 200, 1), encode(f, data, 9, 1));
  }
  EXPECT_EQ(clamp_level(0), 1u);
  EXPECT_EQ(clamp_level(42), 9u);
}

TEST(StreamEncoder, Bzip2BlockSizeIsTheLevel) {
  const Bytes data = test::text_bytes(1000);
  for (auto [level, digit] : {std::pair{0u, '1'}, {1u, '1'}, {4u, '4'}, {9u, '9'}, {50u, '9'}}) {
    Bytes bz = encode(ArchiveFormat::Bz2, data, level);
    ASSERT_GE(bz.size(), 4u);
    // A bzip2 stream opens with "BZh" and one digit for the block size. Here that digit follows
    // the clamped level: 0 gives '1' and 50 gives '9'.
    EXPECT_EQ(std::string(bz.begin(), bz.begin() + 4), std::string("BZh") + digit);
  }
}

TEST(StreamEncoder, ZstandardLevelTableAndLongDistanceMatching) {
  // Levels 0..10: outside 1..9 as the nearest end (also what the ZIP branch
  // sets for Zstandard entries).
  const int expected[] = {1, 1, 2, 3, 5, 7, 10, 14, 17, 19, 19};
  // The table is indexed by level, so expected[0] and expected[10] check the clamping at both
  // ends.
  for (std::uint32_t l = 0; l <= 10; ++l) EXPECT_EQ(streams::zstd_level_for(l), expected[l]) << l;

  // Long-distance matching widens the window to 128 MiB; the frame header
  // shows the window the encoder really used.
  auto window = [](std::uint32_t level) {
    Bytes z = encode(ArchiveFormat::Zst, test::text_bytes(200 * 1000), level);
    ZSTD_frameHeader h{};
    // ZSTD_getFrameHeader returns 0 only when the whole header was parsed. windowSize is then what
    // the encoder wrote, not what was asked for.
    EXPECT_EQ(ZSTD_getFrameHeader(&h, z.data(), z.size()), 0u);
    return h.windowSize;
  };
  // Levels 7 and 9 both use a 1<<27 (128 MiB) window, while level 6 stays below it.
  EXPECT_EQ(window(7), 1ull << 27);
  EXPECT_EQ(window(9), 1ull << 27);
  EXPECT_LT(window(6), 1ull << 27);
}

TEST(StreamEncoder, ThreadCountDefaultsToTheProcessors) {
  unsigned n = std::thread::hardware_concurrency();
  // A request of 0 means hardware_concurrency(), with 4 used when that reports 0. Nonzero
  // requests, even 64, pass through unchanged.
  EXPECT_EQ(streams::encoder_threads(0), n != 0 ? n : 4u);
  EXPECT_EQ(streams::encoder_threads(64), 64u);
  EXPECT_EQ(streams::encoder_threads(1), 1u);
  // Many threads are accepted by both multi-threaded coders.
  const Bytes data = test::text_bytes(100 * 1000);
  EXPECT_EQ(unxz(encode(ArchiveFormat::Xz, data, 3, 64)), data);
  EXPECT_EQ(unzstd(encode(ArchiveFormat::Zst, data, 3, 64)), data);
}

TEST(StreamEncoder, XzSetupFailuresReadAsLiblzmaTexts) {
  // More threads than liblzma can run is an options error.
  Bytes out;
  // The 100000-thread request is refused when the encoder is built, not at the first write, and
  // the error keeps liblzma's own text.
  auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(out), ArchiveFormat::TarXz, 5, 100000);
  ASSERT_FALSE(enc.has_value());
  EXPECT_EQ(enc.error(), ArchiveError::other("invalid options"));
}

TEST(StreamEncoder, FlushMakesEverythingWrittenSoFarDecodable) {
  const Bytes data = test::text_bytes(50 * 1000, 5);
  Bytes out;
  auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(out), ArchiveFormat::Gz, 6, 1);
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(write_all(**enc, data).has_value());
  ASSERT_TRUE((*enc)->flush().has_value());
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  // The buffer has 10 spare bytes, so output beyond the data would show up as a size mismatch
  // rather than being cut off.
  Bytes got(data.size() + 10);
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(out.size());
  z.next_out = got.data();
  z.avail_out = static_cast<uInt>(got.size());
  // Z_SYNC_FLUSH decodes what is available without needing the gzip trailer, which finish() has
  // not written yet.
  inflate(&z, Z_SYNC_FLUSH);
  got.resize(got.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(got, data);
  ASSERT_TRUE((*enc)->finish().has_value());
  // After the flush, finish() must still produce one complete member that decodes to the data.
  EXPECT_EQ(gunzip(out), data);
}

// A sink that fails after `limit` bytes and records flushes and its close.
struct Events {
  int flushes = 0;
  bool closed = false;
};
// write() refuses the whole buffer if it would pass `limit_`, so nothing partial is written. The
// destructor sets `closed`, so `closed` means the encoder has destroyed its sink.
class FailingWriter final : public Writer {
 public:
  FailingWriter(Events& ev, std::size_t limit) : ev_(ev), limit_(limit) {}
  ~FailingWriter() override { ev_.closed = true; }
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    if (written_ + buf.size() > limit_) return unexpected(IoError::from_errno(ENOSPC));
    written_ += buf.size();
    return buf.size();
  }
  IoResult<void> flush() override {
    ++ev_.flushes;
    return {};
  }

 private:
  Events& ev_;
  std::size_t limit_;
  std::size_t written_ = 0;
};

TEST(StreamEncoder, FinishFlushesAndClosesTheWriter) {
  for (ArchiveFormat f :
       {ArchiveFormat::Tar, ArchiveFormat::Gz, ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Bz2}) {
    SCOPED_TRACE(format_name(f));
    Events ev;
    auto enc = streams::make_stream_encoder(std::make_unique<FailingWriter>(ev, SIZE_MAX), f, 3, 1);
    ASSERT_TRUE(enc.has_value());
    ASSERT_TRUE(write_all(**enc, test::text_bytes(1000)).has_value());
    // Writing must not close the sink. Only finish() does that.
    EXPECT_FALSE(ev.closed);
    ASSERT_TRUE((*enc)->finish().has_value());
    // finish() flushes the sink exactly once before dropping it.
    EXPECT_EQ(ev.flushes, 1);
    EXPECT_TRUE(ev.closed);
    // Once finished, the encoder refuses further writes.
    EXPECT_FALSE((*enc)->write(test::text_bytes(10)).has_value());
  }
}

TEST(StreamEncoder, SinkFailuresComeBackAsTheirIoFailure) {
  const Bytes data = test::random_bytes(400 * 1000);
  for (ArchiveFormat f :
       {ArchiveFormat::Tar, ArchiveFormat::Gz, ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Bz2}) {
    SCOPED_TRACE(format_name(f));
    Events ev;
    auto enc = streams::make_stream_encoder(std::make_unique<FailingWriter>(ev, 1000), f, 1, 1);
    ASSERT_TRUE(enc.has_value());
    auto w = write_all(**enc, data);
    // With a 1000-byte limit the failure may surface during write_all or only at finish(),
    // depending on how much the coder buffers. Either way the caller receives the sink's ENOSPC.
    IoError err = w ? (*enc)->finish().error() : w.error();
    EXPECT_EQ(err.kind, IoErrorKind::StorageFull);
    EXPECT_EQ(error_from_io(err).kind, ArchiveErrorKind::Io);
  }
}

// The multi-threaded coders take all the input at once and compress it in
// their finishing loop: a cancel raised then ends finish() with the cancel
// failure, and dropping the encoder stops and joins its workers.
TEST(StreamEncoder, CancelAfterTheLastWriteEndsFinish) {
  const Bytes data = test::text_bytes(6 << 20);
  for (ArchiveFormat f : {ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Gz, ArchiveFormat::Bz2}) {
    SCOPED_TRACE(format_name(f));
    // Threads are counted before the encoder exists and again after its scope closes, to check
    // that destroying a cancelled encoder joins all its workers.
    const std::size_t threads_before = test::thread_count();
    std::atomic<bool> cancel{false};
    Bytes out;
    {
      // The extra argument is the cancel flag the encoder polls. It is set only after every write
      // has succeeded, so the cancel lands in finish().
      auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(out), f, 9, 4, &cancel);
      ASSERT_TRUE(enc.has_value());
      ASSERT_TRUE(write_all(**enc, data).has_value());
      cancel = true;
      auto done = (*enc)->finish();
      ASSERT_FALSE(done.has_value());
      EXPECT_TRUE(done.error().is_cancel());
      EXPECT_EQ(error_from_io(done.error()), ArchiveError::cancelled());
    }
    EXPECT_EQ(test::thread_count(), threads_before);
  }
}

}  // namespace
}  // namespace hz
