// The writing side of 7z: the LZMA2 coder on one or several workers, the
// start header and the failure texts of a block.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>

#include "codec/crc32.h"
#include "codec/lzma2_mt.h"
#include "io/progress.h"
#include "piece_reader.h"
#include "records.h"
#include "sevenz/format_ids.h"
#include "sevenz/header_writer.h"
#include "sevenz/writer.h"
#include "test_support.h"

namespace hz::sevenz {
namespace {

std::vector<std::uint8_t> encode(const codec::Lzma2Settings& s, std::span<const std::uint8_t> data,
                                 std::size_t piece = 4096) {
  std::vector<std::uint8_t> out;
  VectorWriter w(out);
  auto enc = codec::Lzma2Encoder::create(s, w);
  EXPECT_TRUE(enc);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    EXPECT_TRUE((*enc)->write(data.subspan(at, std::min(piece, data.size() - at))));
  }
  EXPECT_TRUE((*enc)->finish());
  return out;
}

// Decodes a raw LZMA2 stream with liblzma; the stream must end exactly at its
// end marker.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> packed, std::uint32_t dict) {
  lzma_options_lzma opt{};
  opt.dict_size = dict;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
  std::vector<std::uint8_t> out(1 << 20);
  std::vector<std::uint8_t> result;
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    strm.next_out = out.data();
    strm.avail_out = out.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    result.insert(result.end(), out.data(), out.data() + (out.size() - strm.avail_out));
  }
  EXPECT_EQ(ret, LZMA_STREAM_END);
  EXPECT_EQ(strm.avail_in, 0u);
  lzma_end(&strm);
  return result;
}

TEST(Lzma2Encoder, PiecesOnWorkersJoinIntoOneStream) {
  auto data = test::text_bytes(2 * 1024 * 1024 + 123, 3);
  auto random = test::random_bytes(1024 * 1024 + 7, 4);
  data.insert(data.end(), random.begin(), random.end());
  const std::uint32_t dict = codec::lzma_preset_dict_size(1);
  struct Case {
    const char* label;
    codec::Lzma2Settings settings;
  };
  const Case cases[] = {
      {"one thread", {.preset = 1, .workers = 1, .chunk = 0}},
      {"1 MiB pieces on 3 workers", {.preset = 1, .workers = 3, .chunk = 1 << 20}},
      {"pieces below 1 MiB are raised", {.preset = 1, .workers = 8, .chunk = 1000}},
      {"one piece for everything", {.preset = 1, .workers = 4, .chunk = 64 << 20}},
  };
  std::vector<std::uint8_t> first_mt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto packed = encode(c.settings, data, 4096);
    ASSERT_FALSE(packed.empty());
    EXPECT_TRUE(packed[0] == 0x01 || packed[0] >= 0xE0);  // starts with a dictionary reset
    EXPECT_EQ(packed.back(), 0);
    EXPECT_EQ(decode(packed, dict), data);
    // The output does not depend on how the input arrives or on timing.
    EXPECT_EQ(encode(c.settings, data, 100'000), packed);
  }
  EXPECT_EQ(encode({.preset = 9, .workers = 1}, {}), std::vector<std::uint8_t>{0});
  EXPECT_EQ(encode({.preset = 9, .workers = 4, .chunk = 1 << 20}, {}), std::vector<std::uint8_t>{0});
}

TEST(Lzma2Encoder, DictionaryProperty) {
  EXPECT_EQ(codec::lzma_preset_dict_size(1), 1u << 20);
  EXPECT_EQ(codec::lzma_preset_dict_size(3), 4u << 20);
  EXPECT_EQ(codec::lzma_preset_dict_size(7), 16u << 20);
  EXPECT_EQ(codec::lzma_preset_dict_size(9), 64u << 20);
  EXPECT_EQ(codec::lzma2_dict_prop(4096), 0);
  EXPECT_EQ(codec::lzma2_dict_prop(1 << 20), 16);
  EXPECT_EQ(codec::lzma2_dict_prop(3 << 20), 19);
  EXPECT_EQ(codec::lzma2_dict_prop((3 << 20) + 1), 20);
  EXPECT_EQ(codec::lzma2_dict_prop(64 << 20), 28);
  EXPECT_EQ(codec::lzma2_dict_prop(0xFFFFFFFF), 40);
}

TEST(SevenZStartHeader, Layout) {
  auto h = build_start_header(0x1122, 0x33, 0xAABBCCDD);
  const std::uint8_t want_head[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  EXPECT_EQ(0, std::memcmp(h.data(), want_head, 8));
  EXPECT_EQ(h[12], 0x22);
  EXPECT_EQ(h[13], 0x11);
  EXPECT_EQ(h[20], 0x33);
  EXPECT_EQ(h[28], 0xDD);
  std::uint32_t crc = h[8] | h[9] << 8 | h[10] << 16 | std::uint32_t(h[11]) << 24;
  EXPECT_EQ(crc, codec::crc32_of(std::span<const std::uint8_t>(h).subspan(12)));
}

WriterEntry named(std::string name) {
  WriterEntry e;
  e.name = std::move(name);
  return e;
}

TEST(SevenZBlockNames, StopAfterTheNameThatPasses512Bytes) {
  std::vector<BlockItem> items;
  for (int i = 0; i < 100; ++i) items.push_back({named(std::string(99, char('a' + i % 26))), nullptr});
  // Five names of 100 bytes with ";" reach 500; the sixth passes 512.
  std::string list = block_name_list(items);
  EXPECT_EQ(list.size(), 600u);
  EXPECT_EQ(list.substr(0, 100), std::string(99, 'a') + ";");
  items.resize(2);
  EXPECT_EQ(block_name_list(items), std::string(99, 'a') + ";" + std::string(99, 'b') + ";");
}

class FailingWriter final : public Writer {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    if (allowed < buf.size()) return unexpected(IoError::make(IoErrorKind::StorageFull, "disk full"));
    allowed -= buf.size();
    return buf.size();
  }
  std::size_t allowed = 0;
};

TEST(SevenZWriterFailures, ContextNamesTheBlock) {
  auto item = [](std::string name, std::unique_ptr<Reader> r) {
    return BlockItem{named(std::move(name)), std::move(r)};
  };
  auto no_patch = [](std::span<const std::uint8_t>) -> IoResult<void> { return {}; };
  {
    // A source that cannot be read.
    std::vector<std::uint8_t> bytes;
    VectorWriter out(bytes);
    auto w = SevenZWriter::open(out, no_patch);
    ASSERT_TRUE(w);
    std::vector<BlockItem> items;
    items.push_back(item("ok.txt", std::make_unique<MemoryReader>(test::text_bytes(100))));
    items.push_back(
        item("locked.txt", test::failing_reader({}, IoError::make(IoErrorKind::PermissionDenied, "no access"))));
    auto r = (*w)->push_block(items);
    ASSERT_FALSE(r);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(r.error().text(), "Io(PermissionDenied(\"no access\"), \"Encode entries:ok.txt;locked.txt;\")");
  }
  {
    // Output refused while the data are compressed, or only when the coder
    // closes (a small block stays inside the coder until then).
    struct Case {
      std::size_t size;
      const char* context;
    };
    for (const Case c : {Case{3 << 20, "Encode entries:"}, Case{1000, "Encode entry:"}}) {
      FailingWriter out;
      out.allowed = 32;  // the start header's place
      auto w = SevenZWriter::open(out, no_patch);
      ASSERT_TRUE(w);
      std::vector<BlockItem> items;
      items.push_back(item("x.bin", std::make_unique<MemoryReader>(test::random_bytes(c.size))));
      auto r = (*w)->push_block(items);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), std::string("Io(StorageFull(\"disk full\"), \"") + c.context + "x.bin;\")");
    }
  }
}

// Gives its bytes and sets the cancel flag once `at` of them are given, as a
// user's cancel would arrive during a read; counts the reads after that.
class CancelAfter final : public Reader {
 public:
  CancelAfter(std::vector<std::uint8_t> data, ProgressRef progress, std::size_t at, int& reads_after_cancel)
      : data_(std::move(data)), progress_(std::move(progress)), at_(at), reads_after_cancel_(reads_after_cancel) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (given_ >= at_) ++reads_after_cancel_;
    std::size_t n = std::min(buf.size(), data_.size() - given_);
    std::memcpy(buf.data(), data_.data() + given_, n);
    given_ += n;
    if (given_ >= at_) progress_->cancel = true;
    return n;
  }

 private:
  std::vector<std::uint8_t> data_;
  ProgressRef progress_;
  std::size_t at_;
  int& reads_after_cancel_;
  std::size_t given_ = 0;
};

TEST(SevenZWriterCancel, MidPieceOnSeveralWorkers) {
  // 6 MiB in 1 MiB pieces on 3 workers; the cancel comes in the middle of
  // the third piece, while the first two are still being compressed. The
  // block ends at the next read with the cancel failure, the source is not
  // read again, and the archive holds no more than the start of the block's
  // stream, in order.
  const codec::Lzma2Settings lzma2{.preset = 1, .workers = 3, .chunk = 1 << 20};
  auto data = test::text_bytes(4 << 20, 5);
  auto noise = test::random_bytes(2 << 20, 6);
  data.insert(data.begin() + (1 << 20), noise.begin(), noise.end());
  const std::size_t at = (5 << 19) + 3 * 4096;
  auto progress = new_progress();
  int reads_after_cancel = 0;
  auto source = std::make_unique<CancelAfter>(data, progress, at, reads_after_cancel);
  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  auto no_patch = [](std::span<const std::uint8_t>) -> IoResult<void> { return {}; };
  auto w = SevenZWriter::open(out, no_patch);
  ASSERT_TRUE(w);
  WriterCoders coders;
  coders.lzma2 = lzma2;
  ASSERT_TRUE((*w)->set_coders(coders));
  std::vector<BlockItem> items;
  items.push_back({named("big.txt"), std::make_unique<CountingBufferedRead>(std::move(source), progress, 4096)});
  auto r = (*w)->push_block(items);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().io.is_cancel());
  EXPECT_EQ(r.error().text_value, "Encode entries:big.txt;");
  EXPECT_EQ(error_from_7z(r.error()), ArchiveError::cancelled());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(reads_after_cancel, 0);
  EXPECT_EQ(progress->done.load(), at);
  const auto full = encode(lzma2, data);
  ASSERT_GE(bytes.size(), kStartHeaderSize);
  ASSERT_LE(bytes.size() - kStartHeaderSize, full.size());
  EXPECT_TRUE(std::equal(bytes.begin() + kStartHeaderSize, bytes.end(), full.begin()));
}

}  // namespace
}  // namespace hz::sevenz
