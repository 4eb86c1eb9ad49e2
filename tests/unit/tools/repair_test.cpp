/*
 * Tests repair_zip, which walks a damaged ZIP file one local header after another, keeps each
 * entry whose data checks out, and writes those entries to "<stem> (repaired).zip" beside the
 * input. It returns the output path, the number of entries recovered and one text per lost entry.
 * Small inputs are built byte by byte with stored_entry, put16, put32 and concat. Larger inputs
 * come from the zip and 7zz command-line tools, and those tests are skipped when the tool is
 * absent. Results are read back through ZipArchive with entries_of, so input and output are
 * compared as the project's own reader sees them.
 */
#include "tools/repair.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ctime>
#include <fstream>

#include "io/buffered.h"
#include "io/file.h"
#include "test_support.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace hz {
namespace {

using test::run;
using test::sh_quote;
using test::TempDir;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stores v low byte first, as ZIP headers do: put16(b, 0x1234) appends 0x34 and then 0x12, and
// put32 appends the low 16 bits before the high 16 bits.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// One stored entry behind its local header, sizes in the header: the
// smallest thing the repair reads.
Bytes stored_entry(const std::string& name, const Bytes& data, std::uint16_t flags = 0) {
  // The fixed header is 30 bytes. After the 4-byte signature come version, flags, method, time and
  // date at two bytes each, then the CRC-32 at offset 14, the compressed size at 18, the
  // uncompressed size at 22, the name length at 26 and the extra length at 28. Tests below patch
  // these offsets directly.
  Bytes b = {0x50, 0x4B, 0x03, 0x04};
  put16(b, 20);
  put16(b, flags);
  put16(b, 0);     // stored
  put16(b, 0);     // time
  put16(b, 0x21);  // date: 1980-01-01
  // This is zlib's crc32 of the data, seeded with 0. Flipping a data byte afterwards makes the
  // entry fail as "Invalid checksum".
  put32(b, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  // The entry is stored, so the compressed and uncompressed sizes are both the data length.
  put32(b, static_cast<std::uint32_t>(data.size()));
  put32(b, static_cast<std::uint32_t>(data.size()));
  put16(b, static_cast<std::uint32_t>(name.size()));
  // There is no extra field, so the name is followed directly by the data.
  put16(b, 0);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One entry as read back: its name, its decoded bytes (left empty for directories), whether it is
// encrypted, its method number and its raw DOS date.
struct Item {
  std::string name;
  Bytes data;
  bool encrypted;
  std::uint16_t method;
  std::uint16_t dos_date;
};

// The entries of a ZIP archive as our reader sees them.
std::vector<Item> entries_of(const fs::path& path, std::optional<std::string> password = {}) {
  // A failed open or parse is recorded as a test failure and returns the list built so far, so
  // callers still get a list. Every non-directory entry is decoded with the given password, and a
  // failed open or read is reported under its name.
  std::vector<Item> out;
  auto file = FileReader::open(path);
  EXPECT_TRUE(file);
  if (!file) return out;
  auto archive = zip::ZipArchive::open(**file);
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().text());
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto& e = archive->entry(i);
    Item item{e.name, {}, e.encrypted(), e.method(), e.dos_date};
    if (!e.is_dir()) {
      auto data = archive->open_entry(i, password);
      EXPECT_TRUE(data) << e.name;
      if (data) {
        EXPECT_TRUE(read_to_end(**data, item.data)) << e.name;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// A tree zipped by Info-ZIP, which keeps the sizes in the local headers.
fs::path zip_with_tool(const TempDir& dir, const std::string& extra_args = "") {
  // The tree gives four entries: docs/, a.txt, b.bin and the empty docs/empty/. extra_args is
  // inserted before the output name, for example -0 to store without compression.
  test::write_bytes(dir / "src/docs/a.txt", test::text_bytes(30000, 1));
  test::write_bytes(dir / "src/docs/b.bin", test::random_bytes(5000, 2));
  fs::create_directories(dir / "src/docs/empty");
  auto r = run("cd " + sh_quote((dir / "src").string()) + " && zip -q -r -X " + extra_args + " ../archive.zip docs");
  EXPECT_EQ(r.status, 0) << r.output;
  return dir / "archive.zip";
}

// Returns the position of the first central-directory signature, where the local entries end. If
// the signature is absent, std::search returns end and the result is the file size.
std::uint64_t central_directory_offset(const Bytes& zip) {
  const std::uint8_t sig[4] = {0x50, 0x4B, 0x01, 0x02};
  auto it = std::search(zip.begin(), zip.end(), sig, sig + 4);
  return static_cast<std::uint64_t>(it - zip.begin());
}

// The DOS date keeps years since 1980 in its top seven bits. tm_year counts from 1900, so adding
// 1900 and subtracting 1980 gives that field, read in UTC.
std::uint16_t dos_year_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm;
  gmtime_r(&t, &tm);
  return static_cast<std::uint16_t>(tm.tm_year + 1900 - 1980);
}

TEST(RepairZip, SoundArchiveIsRebuiltInOrderWithNewTimesAndDeflate) {
  if (!test::have_tool("zip")) GTEST_SKIP();
  TempDir dir;
  fs::path src = zip_with_tool(dir, "-0");  // stored: the copies are deflated all the same
  auto progress = new_progress();
  auto report = repair_zip(src, std::nullopt, progress);
  ASSERT_TRUE(report) << error_message(report.error());
  EXPECT_EQ(report->output, (dir / "archive (repaired).zip").string());
  // All four entries are recovered, including both directories.
  EXPECT_EQ(report->recovered, 4u);
  EXPECT_TRUE(report->lost.empty());
  auto items = entries_of(report->output);
  auto original = entries_of(src);
  EXPECT_EQ(names_of(items), names_of(original));
  for (std::size_t i = 0; i < items.size() && i < original.size(); ++i) {
    EXPECT_EQ(items[i].data, original[i].data) << items[i].name;
    // Shifting the DOS date right by 9 leaves only the year field, which must be the year of the
    // repair, not the one stored in the source.
    EXPECT_EQ(items[i].dos_date >> 9, dos_year_now()) << "dated at the repair";
    // Directories carry no data, so only files are checked for stored input (method 0) and
    // deflated output (method 8).
    if (!items[i].name.ends_with('/')) {
      EXPECT_EQ(original[i].method, 0);
      EXPECT_EQ(items[i].method, 8);
    }
  }
  // Progress is sized from the whole input file; done ends above zero but short of that total.
  EXPECT_EQ(progress->total.load(), fs::file_size(src));
  EXPECT_LT(progress->done.load(), fs::file_size(src));
  EXPECT_GT(progress->done.load(), 0u);
}

TEST(RepairZip, ArchiveCutAtTheCentralDirectory) {
  if (!test::have_tool("zip")) GTEST_SKIP();
  TempDir dir;
  fs::path src = zip_with_tool(dir);
  Bytes whole = test::read_bytes(src);
  auto expected = names_of(entries_of(src));
  // Cut exactly where the central directory begins, and a little later.
  for (std::uint64_t extra : {0u, 20u}) {
    SCOPED_TRACE(extra);
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(central_directory_offset(whole) + extra));
    test::write_bytes(dir / "cut.zip", cut);
    auto report = repair_zip(dir / "cut.zip", std::nullopt, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->recovered, expected.size());
    EXPECT_TRUE(report->lost.empty());
    EXPECT_EQ(names_of(entries_of(report->output)), expected);
  }
}

TEST(RepairZip, EntryCutShortIsLostAndTheOthersKept) {
  TempDir dir;
  Bytes a = stored_entry("a.txt", bytes_of("first entry"));
  Bytes b = stored_entry("b.txt", test::random_bytes(2000));
  Bytes both = concat({a, b});
  // Dropping the last 100 bytes cuts into b.txt's 2000 data bytes, so b's header is read but its
  // data runs out.
  both.resize(both.size() - 100);
  test::write_bytes(dir / "short.zip", both);
  auto report = repair_zip(dir / "short.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovered, 1u);
  ASSERT_EQ(report->lost.size(), 1u);
  // rfind from position 0 is a prefix test: the lost text must start with the entry's name, then
  // ": " and the reason.
  EXPECT_EQ(report->lost[0].rfind("b.txt: ", 0), 0u) << report->lost[0];
}

TEST(RepairZip, DamagedDataIsLostWithItsNameAndTheSearchGoesOn) {
  TempDir dir;
  Bytes bad_data = bytes_of("data that will not match its checksum");
  Bytes bad = stored_entry("bad.txt", bad_data);
  // The data is 37 bytes long, so the third byte from the end lies inside it, and the stored CRC
  // no longer matches.
  bad[bad.size() - 3] ^= 0xFF;
  test::write_bytes(dir / "damaged.zip", concat({stored_entry("good1.txt", bytes_of("one")), bad,
                                                 stored_entry("good2.txt", bytes_of("two"))}));
  auto report = repair_zip(dir / "damaged.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovered, 2u);
  // The damaged entry costs only itself: good2.txt after it is still found.
  EXPECT_EQ(report->lost, std::vector<std::string>{"bad.txt: Invalid checksum"});
  EXPECT_EQ(names_of(entries_of(report->output)), (std::vector<std::string>{"good1.txt", "good2.txt"}));
}

TEST(RepairZip, DuplicatesKeepTheFirstAndAreNotReported) {
  TempDir dir;
  test::write_bytes(dir / "dup.zip", concat({stored_entry("same.txt", bytes_of("first")), stored_entry("dir/", {}),
                                             stored_entry("same.txt", bytes_of("second")), stored_entry("dir//", {})}));
  auto report = repair_zip(dir / "dup.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovered, 2u);  // "dir//" is stored as "dir/": a later copy too
  EXPECT_TRUE(report->lost.empty());
  auto items = entries_of(report->output);
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"same.txt", "dir/"}));
  // Of the two same.txt entries, the earlier one holding "first" is kept.
  EXPECT_EQ(items.at(0).data, bytes_of("first"));
}

// Header failures are reported with the reader's texts; the walk resumes 4
// bytes after each.
TEST(RepairZip, HeaderFailuresGoToLost) {
  struct Case {
    const char* what;
    Bytes tail;  // placed after one good entry
    std::string lost;
  };
  // The name length is set to 200 and the entry cut to 32 bytes, the 30-byte header plus two name
  // bytes, so the name runs past the end of the file.
  Bytes name_past_end = stored_entry("n.txt", {});
  name_past_end[26] = 200;  // name length
  name_past_end.resize(32);
  // An extra field of 100 bytes is claimed, but nothing follows the name to hold it.
  Bytes extra_past_end = stored_entry("e.txt", {});
  extra_past_end[28] = 100;  // extra length
  // The first tail is the signature plus three bytes, too short for a header. In the last tail,
  // flag 0x08 marks sizes kept in a data descriptor, which the repair cannot use.
  const Case cases[] = {
      {"fewer than 30 bytes", {0x50, 0x4B, 0x03, 0x04, 1, 2, 3}, "i/o error: failed to fill whole buffer"},
      {"name past the end", name_past_end, "invalid Zip archive: File name extends beyond file boundary"},
      {"extra past the end", extra_past_end, "invalid Zip archive: Extra field extends beyond file boundary"},
      {"data descriptor", stored_entry("dd.txt", bytes_of("x"), 0x08),
       "unsupported Zip archive: The file length is not available in the local header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::write_bytes(dir / "h.zip", concat({stored_entry("ok.txt", bytes_of("ok")), c.tail}));
    auto report = repair_zip(dir / "h.zip", std::nullopt, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    // The good entry before each tail is recovered every time. Only the first lost text is
    // compared, since the walk goes on after each failure.
    EXPECT_EQ(report->recovered, 1u);
    ASSERT_FALSE(report->lost.empty());
    EXPECT_EQ(report->lost.front(), c.lost);
  }
}

// Info-ZIP writing into a pipe keeps every file's sizes in a data
// descriptor: nothing can be read from the local headers alone.
TEST(RepairZip, DataDescriptorsOnlyRecoverNothingAndLeaveNoFile) {
  if (!test::have_tool("zip")) GTEST_SKIP();
  TempDir dir;
  test::write_text(dir / "one.txt", "content of one");
  test::write_bytes(dir / "two.bin", test::random_bytes(3000));
  auto r = run("cd " + sh_quote(dir.path().string()) + " && zip -q - one.txt two.bin | cat > dd.zip");
  ASSERT_EQ(r.status, 0) << r.output;
  auto report = repair_zip(dir / "dd.zip", std::nullopt, new_progress());
  ASSERT_FALSE(report);
  // With nothing recovered the result is a corrupt-archive error, not an empty report.
  EXPECT_EQ(report.error(), ArchiveError::corrupt("No files could be recovered"));
  EXPECT_EQ(error_message(report.error()), "The archive is damaged: No files could be recovered");
  EXPECT_FALSE(fs::exists(dir / "dd (repaired).zip"));
}

TEST(RepairZip, NoLocalHeaderAtAll) {
  TempDir dir;
  // The text contains "PK" but never a whole four-byte signature, so no header is found.
  test::write_text(dir / "notes.txt", "just some text, PK but no header");
  // Output left by an earlier run; after the failed repair it no longer exists.
  test::write_text(dir / "notes (repaired).zip", "older output");
  auto report = repair_zip(dir / "notes.txt", std::nullopt, new_progress());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ArchiveError::corrupt("No files could be recovered"));
  EXPECT_FALSE(fs::exists(dir / "notes (repaired).zip"));
  // An empty input gives the same error.
  test::write_bytes(dir / "empty.zip", {});
  EXPECT_EQ(repair_zip(dir / "empty.zip", std::nullopt, new_progress()).error(),
            ArchiveError::corrupt("No files could be recovered"));
}

TEST(RepairZip, MissingFileCreatesNothing) {
  TempDir dir;
  auto report = repair_zip(dir / "gone.zip", std::nullopt, new_progress());
  ASSERT_FALSE(report);
  // A missing input is an I/O error carrying the OS text, and no output is made.
  EXPECT_EQ(report.error(), ArchiveError::io("No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(dir / "gone (repaired).zip"));
}

TEST(RepairZip, OutputNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the last extension is replaced. "a.b.zip" keeps "a.b", a name without an extension keeps
  // its whole name, and ".hidden" counts as having none. " (repaired).zip" is then appended.
  const Case cases[] = {
      {"/x/archive.zip", "/x/archive (repaired).zip"},
      {"/x/data", "/x/data (repaired).zip"},
      {"/x/a.b.zip", "/x/a.b (repaired).zip"},
      {"/x/.hidden", "/x/.hidden (repaired).zip"},
      {"rel.zip", "rel (repaired).zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(repaired_path(c.in), fs::path(c.out)) << c.in;
  TempDir dir;
  test::write_bytes(dir / "data", stored_entry("f.txt", bytes_of("f")));
  // An existing file with the output's name is overwritten, as the entries read back show.
  test::write_text(dir / "data (repaired).zip", "replace me");
  auto report = repair_zip(dir / "data", std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(names_of(entries_of(report->output)), std::vector<std::string>{"f.txt"});
}

// Traditional and AES encryption from 7-Zip, which keeps the sizes in the
// local headers.
TEST(RepairZip, EncryptedEntriesNeedThePasswordAndComeOutAes) {
  if (!test::have_tool("7zz")) GTEST_SKIP();
  for (const char* method : {"ZipCrypto", "AES256"}) {
    SCOPED_TRACE(method);
    TempDir dir;
    test::write_bytes(dir / "src/docs/a.txt", test::text_bytes(30000, 1));
    test::write_bytes(dir / "src/docs/b.bin", test::random_bytes(5000, 2));
    fs::create_directories(dir / "src/docs/empty");
    auto r = run("cd " + sh_quote((dir / "src").string()) + " && 7zz a -tzip -psecret -mem=" + method +
                 " ../archive.zip docs");
    ASSERT_EQ(r.status, 0) << r.output;
    fs::path src = dir / "archive.zip";

    // Without a password the two unencrypted directories come through, and both files are lost
    // with the same text.
    auto without = repair_zip(src, std::nullopt, new_progress());
    ASSERT_TRUE(without) << "folders are not encrypted and still come through";
    EXPECT_EQ(without->recovered, 2u);
    EXPECT_EQ(without->lost, std::vector<std::string>(2, "unsupported Zip archive: Password required to decrypt file"));
    auto empty_pw = repair_zip(src, std::string(), new_progress());
    ASSERT_TRUE(empty_pw);
    EXPECT_EQ(empty_pw->lost.size(), 2u) << "an empty password counts as none";
    auto wrong = repair_zip(src, std::string("wrong"), new_progress());
    ASSERT_TRUE(wrong);
    ASSERT_EQ(wrong->lost.size(), 2u);
    // The password check rejects it. Traditional encryption checks one
    // byte, so a wrong password gets past it about once in 256 archives and
    // the garbage then fails wherever the decoder notices; AES checks two
    // bytes and then its authentication code.
    if (std::string_view(method) == "AES256") {
      EXPECT_TRUE(wrong->lost[0] == "provided password is incorrect" || wrong->lost[0].ends_with("Invalid checksum"))
          << wrong->lost[0];
    } else {
      EXPECT_FALSE(wrong->lost[0].empty());
    }

    // With the right password all four entries come through.
    auto with = repair_zip(src, std::string("secret"), new_progress());
    ASSERT_TRUE(with) << error_message(with.error());
    EXPECT_EQ(with->recovered, 4u);
    EXPECT_TRUE(with->lost.empty());
    auto items = entries_of(with->output, "secret");
    auto plain = entries_of(src, "secret");
    ASSERT_EQ(items.size(), plain.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].data, plain[i].data);
      // Every file is encrypted again in the output and no directory is. entries_of reads both
      // archives with the same password.
      EXPECT_EQ(items[i].encrypted, !items[i].name.ends_with('/')) << items[i].name;
      if (items[i].encrypted) {
        EXPECT_EQ(items[i].method, 8) << "AES around deflate";
      }
    }
  }
}

// Entries too large to hold are checked by one decoding pass and copied by a
// second; a damaged one is found by the first and nothing of it is written.
TEST(RepairZip, LargeEntriesAreCheckedBeforeTheyAreWritten) {
  TempDir dir;
  // 17 MiB of zeros, with every 4096th byte set to the low 8 bits of its block number, so the
  // blocks differ from one another.
  Bytes big(17u << 20, 0);
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<std::uint8_t>(i >> 12);
  {
    // The stream lives in its own scope, so it is flushed and closed before repair_zip opens the
    // file.
    std::ofstream out(dir / "large.zip", std::ios::binary);
    auto put = [&](const Bytes& b) { out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size())); };
    Bytes head = stored_entry("bad.bin", {});
    Bytes good_head = stored_entry("big.bin", {});
    auto crc = static_cast<std::uint32_t>(crc32(0, big.data(), static_cast<uInt>(big.size())));
    // Both headers start as empty entries and are given the CRC of the intact data at offset 14
    // and its size at 18 and 22. Damaging bad.bin's copy afterwards leaves its CRC wrong.
    for (Bytes* h : {&head, &good_head}) {
      for (int k = 0; k < 4; ++k) (*h)[14 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
      for (int k = 0; k < 4; ++k) (*h)[18 + k] = (*h)[22 + k] = static_cast<std::uint8_t>(big.size() >> (8 * k));
    }
    put(head);
    big[big.size() / 2] ^= 0x55;  // the first copy is damaged
    put(big);
    // Flipped back, so big.bin's copy matches the CRC.
    big[big.size() / 2] ^= 0x55;
    put(good_head);
    put(big);
  }
  auto report = repair_zip(dir / "large.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report) << error_message(report.error());
  EXPECT_EQ(report->recovered, 1u);
  EXPECT_EQ(report->lost, std::vector<std::string>{"bad.bin: Invalid checksum"});
  auto items = entries_of(report->output);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "big.bin");
  // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing both 17 MiB buffers.
  EXPECT_TRUE(items[0].data == big);
}

TEST(RepairZip, CancelKeepsAValidArchiveOfWhatWasWritten) {
  TempDir dir;
  Bytes all;
  // 150 entries of 128 KiB each, seeded by their index, so each one's data can be rebuilt when
  // checking the output.
  for (int i = 0; i < 150; ++i) {
    Bytes entry = stored_entry("f" + std::to_string(i) + ".bin", test::random_bytes(128 * 1024, i));
    all.insert(all.end(), entry.begin(), entry.end());
  }
  test::write_bytes(dir / "many.zip", all);
  auto progress = new_progress();
  // Each of the first two entries is a 30-byte header, a 6-byte name ("f0.bin" or "f1.bin") and
  // 131072 data bytes, 131108 bytes in all, so the third header starts at 262216.
  std::uint64_t third_header = 2 * (30 + 6 + 128 * 1024);
  // The cancel is raised once done reaches the third header.
  progress->cancel_at_done = third_header;
  auto report = repair_zip(dir / "many.zip", std::nullopt, progress);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ArchiveError::cancelled());
  // The cancelled repair still leaves a readable archive: at least the first two entries, never
  // all 150.
  auto items = entries_of(dir / "many (repaired).zip");
  EXPECT_GE(items.size(), 2u);
  EXPECT_LT(items.size(), 150u);
  // Entry i must match seed i, so the kept entries are a prefix of the input in order.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].data, test::random_bytes(128 * 1024, i));
}

}  // namespace
}  // namespace hz
