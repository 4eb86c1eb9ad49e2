/*
 * Checks the 7z Archive against archives from archive_builder: listing, run order and block
 * abandonment, single-entry reads, and the exact error text for checksum, signature,
 * header-record, limit and method failures. It also checks that truncated or bit-flipped input
 * never crashes, and that reads through a CountingRead add to the progress and stop at its cancel
 * flag. Most tests run through run_all, which opens the archive and runs it over the same reader.
 */
#include "sevenz/archive.h"

#include <gtest/gtest.h>

#include <map>

#include "archive_builder.h"
#include "io/progress.h"
#include "records.h"
#include "test_support.h"

namespace hz::sevenz {
namespace {

using testing::build_archive;
using testing::BuildOptions;
using testing::EmptySpec;
using testing::FileSpec;

// Copies the characters without a terminating zero.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Two blocks (the first solid with three files), an empty file and a folder.
std::vector<std::uint8_t> sample(const BuildOptions& opt = {}) {
  // The first block holds 5+6+1 = 12 bytes and the second 10, so there are 22 packed bytes in all.
  // The entry order is a.txt, dir/b.txt, c, d.bin, dir, empty.txt.
  return build_archive({{{"a.txt", bytes_of("alpha")}, {"dir/b.txt", bytes_of("bravo!")}, {"c", bytes_of("c")}},
                        {{"d.bin", bytes_of("delta data")}}},
                       {{"dir", false}, {"empty.txt", true}}, opt);
}

// order records every callback call, including the one that abandons a block. data holds only
// entries that were read to the end.
struct Seen {
  std::vector<std::string> order;
  std::map<std::string, std::string> data;
};

// Errors from open and run are returned unchanged. abandon_at answers AbandonBlock before any data
// is read.
SevenZResult<Seen> run_all(const std::vector<std::uint8_t>& archive, const std::string& password = "",
                           const std::string& abandon_at = "") {
  MemoryReader in(archive);
  auto a = Archive::open(in, password);
  if (!a) return unexpected(a.error());
  Seen seen;
  auto r = a->run(in, [&](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
    seen.order.push_back(e.name);
    if (e.name == abandon_at) return RunAnswer::AbandonBlock;
    std::vector<std::uint8_t> out;
    auto n = read_to_end(data, out);
    // The read failure is wrapped with the entry's name, which is the form the error texts below
    // expect.
    if (!n) return unexpected(SevenZError::io_failure(n.error(), e.name));
    seen.data[e.name] = std::string(out.begin(), out.end());
    return RunAnswer::Continue;
  });
  if (!r) return unexpected(r.error());
  return seen;
}

TEST(SevenZArchive, ListsBlocksAndEntries) {
  auto bytes = sample();
  MemoryReader in(bytes);
  auto a = Archive::open(in, "");
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->folders().size(), 2u);
  EXPECT_TRUE(a->solid());
  EXPECT_FALSE(a->uses_aes());
  const auto& e = a->entries();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[1].name, "dir/b.txt");
  EXPECT_EQ(e[1].size, 6u);
  // 12 is 5+6+1, the first block's whole packed size. Later entries of the block show 0.
  EXPECT_EQ(e[0].compressed_size, 12u);  // the block's packed size, on its first entry
  EXPECT_EQ(e[1].compressed_size, 0u);
  EXPECT_TRUE(e[4].is_dir);
  EXPECT_FALSE(e[4].has_stream);
  EXPECT_TRUE(e[5].is_empty_file);
  EXPECT_FALSE(e[5].is_dir);
}

TEST(SevenZArchive, RunsBlockByBlockThenEntriesWithoutData) {
  auto seen = run_all(sample());
  ASSERT_TRUE(seen) << seen.error().text();
  // The entries with data come block by block, then the entries without a stream in builder order.
  // empty.txt still gets a call with an empty reader.
  EXPECT_EQ(seen->order, (std::vector<std::string>{"a.txt", "dir/b.txt", "c", "d.bin", "dir", "empty.txt"}));
  EXPECT_EQ(seen->data["dir/b.txt"], "bravo!");
  EXPECT_EQ(seen->data["d.bin"], "delta data");
  EXPECT_EQ(seen->data["empty.txt"], "");
}

TEST(SevenZArchive, AbandoningABlockGoesOnWithTheNext) {
  auto seen = run_all(sample(), "", "dir/b.txt");
  ASSERT_TRUE(seen) << seen.error().text();
  // Abandoning at dir/b.txt skips c, the rest of its block. d.bin in the next block still runs.
  EXPECT_EQ(seen->order, (std::vector<std::string>{"a.txt", "dir/b.txt", "d.bin", "dir", "empty.txt"}));
}

TEST(SevenZArchive, CallbackErrorEndsTheRunAsItIs) {
  auto bytes = sample();
  MemoryReader in(bytes);
  auto a = Archive::open(in, "");
  ASSERT_TRUE(a);
  int calls = 0;
  auto r = a->run(in, [&](const Entry& e, Reader&) -> SevenZResult<RunAnswer> {
    ++calls;
    return unexpected(SevenZError::io_failure(IoError::make(IoErrorKind::Other, "disk gone"), e.name));
  });
  ASSERT_FALSE(r);
  // The first callback error ends the run, so there is exactly one call.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.error().text(), "Io(Other(\"disk gone\"), \"a.txt\")");
}

TEST(SevenZArchive, ReadsOneEntryByStoredName) {
  auto bytes = sample();
  MemoryReader in(bytes);
  auto a = Archive::open(in, "");
  ASSERT_TRUE(a);
  auto b = a->read_entry_data(in, "dir/b.txt");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(std::string(b->begin(), b->end()), "bravo!");
  auto empty = a->read_entry_data(in, "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto missing = a->read_entry_data(in, "nope");
  ASSERT_FALSE(missing);
  // The lookup is by stored name. An absent name gives FileNotFound, and an empty file gives no
  // bytes.
  EXPECT_EQ(missing.error().text(), "FileNotFound");
}

TEST(SevenZArchive, DataChecksumMismatch) {
  BuildOptions opt;
  // Only a.txt's stored CRC is wrong, so the first entry fails.
  opt.entry_crc = 0x12345678;
  auto seen = run_all(sample(opt));
  ASSERT_FALSE(seen);
  // During a run the mismatch comes as an InvalidData io failure on the entry. It still maps to
  // Corrupt.
  EXPECT_EQ(seen.error().text(), "Io(InvalidData(\"ChecksumVerificationFailed\"), \"a.txt\")");
  EXPECT_EQ(error_from_7z(seen.error()).kind, ArchiveErrorKind::Corrupt);

  auto bytes = sample(opt);
  MemoryReader in(bytes);
  auto a = Archive::open(in, "");
  ASSERT_TRUE(a);
  auto one = a->read_entry_data(in, "a.txt");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text(), "ChecksumVerificationFailed");
}

TEST(SevenZArchive, EmptyArchive) {
  // No packed data and a zero-length header: the archive opens with no entries, and the run
  // succeeds without a callback.
  auto bytes = testing::wrap_header({}, {});
  MemoryReader in(bytes);
  auto a = Archive::open(in, "");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(a->entries().empty());
  EXPECT_FALSE(a->solid());
  EXPECT_TRUE(a->run(in, [](const Entry&, Reader&) -> SevenZResult<RunAnswer> { return RunAnswer::Continue; }));
}

TEST(SevenZArchive, StartHeaderFailures) {
  auto good = sample();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  std::vector<Case> cases;
  // The text shows the first six bytes in decimal.
  cases.push_back({"not 7z", bytes_of("PK\x03\x04 and more bytes than a header needs......"),
                   "BadSignature([80, 75, 3, 4, 32, 97])"});
  // An input shorter than the signature shows up padded with zeros.
  cases.push_back({"too short", bytes_of("7z"), "BadSignature([55, 122, 0, 0, 0, 0])"});
  auto v = good;
  v[6] = 1;
  cases.push_back({"version", v, "UnsupportedVersion { major: 1, minor: 4 }"});
  v = good;
  // Byte 20 lies in the tail covered by the start-header CRC (bytes 12 to 31), so that check
  // fails.
  v[20] ^= 1;
  cases.push_back({"start crc", v, "ChecksumVerificationFailed"});
  v = good;
  // The last byte belongs to the header, so the header CRC stored at bytes 28 to 31 no longer
  // matches.
  v.back() ^= 1;
  cases.push_back({"next header crc", v, "NextHeaderCrcMismatch"});
  v = good;
  // One byte short, the stored offset plus size reaches past the end of the input.
  v.resize(v.size() - 1);
  cases.push_back({"cut", v, "Other(\"next header offset out of range\")"});
  for (const auto& c : cases) {
    MemoryReader in(c.bytes);
    auto a = Archive::open(in, "");
    ASSERT_FALSE(a) << c.what;
    EXPECT_EQ(a.error().text(), c.text) << c.what;
  }
}

// Hand-made headers, each with one record out of place.
TEST(SevenZArchive, MalformedHeaderRecords) {
  struct Case {
    std::vector<std::uint8_t> header;
    const char* text;
  };
  const Case cases[] = {
      {{0x42}, "BadTerminatedHeader(66)"},
      {{0x01, 0x04, 0x42}, "BadTerminatedStreamsInfo(66)"},
      {{0x01, 0x04, 0x06, 0x00, 0x00, 0x42}, "BadTerminatedPackInfo(66)"},
      {{0x01, 0x04, 0x07, 0x05}, "BadTerminatedUnpackInfo"},
      {{0x01, 0x04, 0x07, 0x0B, 0x01, 0x01, 0x00, 0x00, 0x00}, "ExternalUnsupported"},
      // Entry counts given before the blocks they count.
      {{0x01, 0x04, 0x08, 0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x05, 0x00, 0x00, 0x00},
       "BadTerminatedSubStreamsInfo"},
      {{0x01, 0x04, 0x07, 0x0B}, "Io(UnexpectedEof(\"failed to fill whole buffer\"), \"header\")"},
  };
  for (const auto& c : cases) {
    // No packed data, and wrap_header makes both CRCs match, so only the records themselves decide
    // the error.
    auto bytes = testing::wrap_header({}, c.header);
    MemoryReader in(bytes);
    auto a = Archive::open(in, "");
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().text(), c.text);
  }
}

TEST(SevenZArchive, HugeCountsAndSizesAreRefusedBeforeAllocation) {
  struct Case {
    const char* what;
    BuildOptions opt;
    SevenZErrorKind kind;
  };
  // Each case changes one header number of sample. run_all is used, so the refusal may come from
  // open or from run.
  std::vector<Case> cases(5);
  cases[0] = {"files", {}, SevenZErrorKind::EntryLimitExceeded};
  // Asks for 2^60 files.
  cases[0].opt.num_files = std::uint64_t{1} << 60;
  cases[1] = {"pack streams", {}, SevenZErrorKind::EntryLimitExceeded};
  cases[1].opt.num_pack_streams = std::uint64_t{1} << 40;
  cases[2] = {"pack size", {}, SevenZErrorKind::Other};
  cases[2].opt.pack_size = std::uint64_t{1} << 62;
  cases[3] = {"unpack size smaller than entries", {}, SevenZErrorKind::Other};
  // Smaller than the 12 bytes that the first block's entries need.
  cases[3].opt.unpack_size = 3;
  cases[4] = {"dictionary", {}, SevenZErrorKind::MaxMemLimited};
  cases[4].opt.method = {0x21};  // LZMA2 with a 3 GiB dictionary over a 1 TiB block
  cases[4].opt.props = {39};
  cases[4].opt.unpack_size = std::uint64_t{1} << 40;
  for (const auto& c : cases) {
    auto bytes = sample(c.opt);
    auto r = run_all(bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text();
  }
}

TEST(SevenZArchive, UnknownMethodIsNamed) {
  BuildOptions opt;
  opt.method = {0x7F, 0x01};
  auto r = run_all(sample(opt));
  ASSERT_FALSE(r);
  // An unknown id is shown in hex; a known but unsupported one is shown by name.
  EXPECT_EQ(r.error().text(), "UnsupportedCompressionMethod(\"method 7F01\")");
  opt.method = {0x04, 0xF7, 0x11, 0x01};
  r = run_all(sample(opt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "UnsupportedCompressionMethod(\"ZSTD\")");
}

// Every prefix of an archive, and every header byte changed (with the
// header's CRC made to match again), gives a failure or a clean run: never
// a crash, a hang or a huge allocation.
TEST(SevenZArchive, DamagedInputNeverCrashes) {
  auto good = sample();
  // Every strict prefix, the empty one included, must fail.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_FALSE(run_all(cut)) << n;
  }
  // The header starts after the 32-byte signature header and the packed data.
  std::size_t header_start = 32 + 22;
  for (std::size_t i = header_start; i < good.size(); ++i)
    for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
      // The header CRC (bytes 28 to 31) is recomputed first, because it lies inside the tail. The
      // start CRC over bytes 12 to 31 is stored at 8 to 11 only after that. The result is ignored;
      // only the absence of a crash or hang counts.
      auto v = good;
      v[i] ^= x;
      std::vector<std::uint8_t> header(v.begin() + header_start, v.end());
      std::uint32_t crc = testing::crc_of(header);
      for (int k = 0; k < 4; ++k) v[28 + k] = std::uint8_t(crc >> (8 * k));
      std::vector<std::uint8_t> tail(v.begin() + 12, v.begin() + 32);
      std::uint32_t scrc = testing::crc_of(tail);
      for (int k = 0; k < 4; ++k) v[8 + k] = std::uint8_t(scrc >> (8 * k));
      (void)run_all(v);
    }
  // Every header truncated at each field, with matching CRCs.
  for (std::size_t n = header_start + 1; n < good.size(); ++n) {
    // Each truncated header is rewrapped, so the CRCs and size match it and only the short records
    // can make it fail.
    std::vector<std::uint8_t> packed(good.begin() + 32, good.begin() + header_start);
    std::vector<std::uint8_t> header(good.begin() + header_start, good.begin() + n);
    EXPECT_FALSE(run_all(testing::wrap_header(packed, header))) << n;
  }
}

// Archives the fuzzer stopped on (damaged PPMd data that led the model to
// references it must not follow): each ends in a failure or a clean run.
TEST(SevenZArchive, FuzzFindingsReplay) {
  auto dir = test::fixtures_dir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures folder";
  // Findings are looked for two folders above the fixtures folder. Their results are ignored.
  auto crashes = dir.parent_path().parent_path() / "fuzz" / "crashes" / "sevenz";
  if (!std::filesystem::exists(crashes)) GTEST_SKIP() << "no fuzz findings";
  for (const auto& item : std::filesystem::directory_iterator(crashes)) (void)run_all(test::read_bytes(item.path()));
}

TEST(SevenZArchive, CountedInputCountsAndCancels) {
  auto bytes = sample();
  auto progress = new_progress();
  CountingRead counted(std::make_unique<MemoryReader>(bytes), progress);
  auto a = Archive::open(counted, "");
  ASSERT_TRUE(a);
  // A snapshot taken after open, so the difference counts only the run's reads.
  std::uint64_t after_open = progress->done.load();
  ASSERT_TRUE(a->run(counted, [](const Entry&, Reader& d) -> SevenZResult<RunAnswer> {
    std::vector<std::uint8_t> sink;
    auto n = read_to_end(d, sink);
    if (!n) return unexpected(SevenZError::io_failure(n.error(), "x"));
    return RunAnswer::Continue;
  }));
  // 22 is 12 + 10, the two blocks' packed bytes, each read once.
  EXPECT_EQ(progress->done.load() - after_open, 22u);  // every packed byte, once

  // With the flag set, the first read through the counted input fails as Cancelled. The failure is
  // reported against a.txt, the first entry.
  progress->cancel = true;
  auto r = a->run(counted, [](const Entry& e, Reader& d) -> SevenZResult<RunAnswer> {
    std::vector<std::uint8_t> sink;
    auto n = read_to_end(d, sink);
    if (!n) return unexpected(SevenZError::io_failure(n.error(), e.name));
    return RunAnswer::Continue;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Io(Cancelled(\"cancelled\"), \"a.txt\")");
  EXPECT_EQ(error_from_7z(r.error()).kind, ArchiveErrorKind::Cancelled);
}

}  // namespace
}  // namespace hz::sevenz
