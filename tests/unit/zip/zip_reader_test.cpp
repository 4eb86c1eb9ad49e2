// The reader's failures, kinds and texts, on archives built in memory.
#include "zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"
#include "zip/probe.h"
#include "zip_test_util.h"

namespace hz::zip {
namespace {

using namespace hz::zip::testing;

// A failure from open_entry, which is a ZipError, becomes an IoError of kind Other that carries
// the ZipError's text, so callers get one result type for both steps. A read failure returns early
// through HZ_TRY with its own IoError.
IoResult<std::vector<std::uint8_t>> read_entry(ZipArchive& zip, std::size_t i,
                                               std::optional<std::string_view> pw = std::nullopt) {
  auto r = zip.open_entry(i, pw);
  if (!r) return unexpected(IoError::make(IoErrorKind::Other, r.error().text()));
  std::vector<std::uint8_t> out;
  HZ_TRY(read_to_end(**r, out));
  return out;
}

std::uint32_t crc_of(const std::vector<std::uint8_t>& d) { return std::uint32_t(crc32(0, d.data(), uInt(d.size()))); }

TEST(ZipReader, FindsNoEndRecordInOtherData) {
  // None of these holds an end record: nothing, two bytes (shorter than the 22-byte record) and
  // 100,000 random bytes. Opening and probing must both reject them.
  for (auto data : {std::vector<std::uint8_t>{}, bytes_of("PK"), hz::test::random_bytes(100000, 1)}) {
    MemoryReader in(data);
    auto zip = ZipArchive::open(in);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().text(), "invalid Zip archive: Could not find EOCD");
    EXPECT_FALSE(probe_zip(in));
  }
  // An archive with no entries is only an end record, and it must still open with zero entries and
  // probe as ZIP.
  auto empty = make_zip({});
  MemoryReader in(empty);
  auto zip = ZipArchive::open(in);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->size(), 0u);
  EXPECT_TRUE(probe_zip(in));
}

TEST(ZipReader, EndRecordFoundBehindALongComment) {
  auto z = make_zip({{"a.txt", bytes_of("hello")}});
  // Comment of 65,535 bytes that holds a false end record signature.
  std::vector<std::uint8_t> comment(0xFFFF, 'c');
  put32(comment, kEndRecordSig);
  comment.resize(0xFFFF);
  // The end record's last two bytes are its comment length. Setting them to 65,535 and appending
  // that many bytes puts the real record as far from the end as the format allows, so the reader's
  // backward scan has to reach its limit.
  z[z.size() - 2] = 0xFF;
  z[z.size() - 1] = 0xFF;
  z.insert(z.end(), comment.begin(), comment.end());
  MemoryReader in(z);
  auto zip = ZipArchive::open(in);
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_EQ(*read_entry(*zip, 0), bytes_of("hello"));
}

TEST(ZipReader, DamagedEntriesFailWithTheirTexts) {
  struct Case {
    const char* what;
    HandZip z;
    std::string open_error;  // from open_entry, or empty
    std::string read_error;  // from reading the data, or empty
  };
  std::vector<Case> cases;
  // The unchanged builder output: a stored "hello" with the right CRC and sizes, which must read
  // back.
  cases.push_back({"sound", HandZip{}, "", ""});
  {
    HandZip z;
    // Opening still works, because the mismatch shows only once the data have been read and
    // checked.
    z.crc ^= 1;
    cases.push_back({"wrong CRC", z, "", "Invalid checksum"});
  }
  {
    HandZip z;
    // Five bytes are stored but four are declared.
    z.usize = 4;
    cases.push_back({"more data than declared", z, "", "File is larger than its declared uncompressed size"});
  }
  {
    HandZip z;
    // Unknown methods are refused by open_entry, before any data are read.
    z.method = 7;
    cases.push_back({"unknown method", z, "compression method not supported: 7", ""});
  }
  {
    HandZip z;
    z.method = 99;  // AES without its extra field
    cases.push_back({"method 99 without AES field", z, "compression method not supported: 99", ""});
  }
  {
    HandZip z;
    z.method = 8;  // "hello" is not a deflate stream
    cases.push_back({"bad deflate data", z, "", "invalid deflate data"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.z.build();
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_TRUE(zip) << zip.error().text();
    auto r = zip->open_entry(0);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.open_error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::uint8_t> out;
    auto n = read_to_end(**r, out);
    if (c.read_error.empty()) {
      EXPECT_TRUE(n);
      EXPECT_EQ(out, bytes_of("hello"));
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().text(), c.read_error);
    }
  }
}

// Opening reads only the central directory, so a broken local header signature goes unnoticed
// until the data are located by data_offset or open_entry.
TEST(ZipReader, LocalHeaderIsCheckedWhenDataAreLocated) {
  auto bytes = HandZip{}.build();
  bytes[0] = 'X';
  MemoryReader in(bytes);
  auto zip = ZipArchive::open(in);
  ASSERT_TRUE(zip);
  auto r = zip->data_offset(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid Zip archive: Invalid local file header");
  EXPECT_FALSE(zip->open_entry(0));
}

TEST(ZipReader, UnicodePathFieldUsedOnlyWhenItsCrcMatches) {
  std::string utf8 = "caf\xC3\xA9.txt";
  for (bool match : {true, false}) {
    HandZip z;
    z.name = "caf\x82.txt";
    std::vector<std::uint8_t> field;
    field.push_back(1);
    auto stored = bytes_of(z.name);
    // Field layout: version 1, then the CRC-32 of the stored name bytes (one bit off in the false
    // case), then the UTF-8 name. It is placed in the central directory under ID 0x7075.
    put32(field, crc_of(stored) ^ (match ? 0 : 1));
    put_bytes(field, bytes_of(utf8));
    put16(z.cd_extra, 0x7075);
    put16(z.cd_extra, std::uint16_t(field.size()));
    put_bytes(z.cd_extra, field);
    auto bytes = z.build();
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_TRUE(zip);
    // Without the field the stored CP437 bytes read the same here.
    EXPECT_EQ(zip->entry(0).name, utf8);
    // raw_name shows which source was used: the field's bytes when its CRC matches, otherwise the
    // stored bytes.
    EXPECT_EQ(zip->entry(0).raw_name, match ? bytes_of(utf8) : stored);
  }
}

TEST(ZipReader, ClaimsBeyondTheDataFailWithoutLargeAllocations) {
  {
    // A central directory entry whose name runs past the directory.
    HandZip z;
    auto bytes = z.build();
    // The end record has 22 bytes with no comment, and the central header has 46 fixed bytes plus
    // the name, so cd is where that header starts. For "a.txt" that is 22 + 51 bytes before the
    // end. Offsets 28 and 29 hold its name length, here set to 65,535.
    std::size_t cd = bytes.size() - 22 - (46 + z.name.size());
    bytes[cd + 28] = 0xFF;
    bytes[cd + 29] = 0xFF;
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind, ZipErrorKind::InvalidArchive);
  }
  {
    // An extra field whose inner length runs past it.
    HandZip z;
    // ID 0x0001 declares 0xF0 (240) bytes of content, but only two bytes follow.
    z.cd_extra = {0x01, 0x00, 0xF0, 0x00, 0, 0};
    auto bytes = z.build();
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind, ZipErrorKind::InvalidArchive);
  }
  {
    // Sizes near 2^64 from the ZIP64 field: opening works, reading fails.
    HandZip z;
    // Sizes of 0xFFFFFFFF send the reader to the ZIP64 field, whose 16 bytes give both sizes as
    // 2^64 − 2. Opening accepts these as numbers, but reading must fail since only five bytes
    // exist.
    z.csize = z.usize = 0xFFFFFFFF;
    put16(z.cd_extra, 0x0001);
    put16(z.cd_extra, 16);
    put64(z.cd_extra, ~0ull - 1);
    put64(z.cd_extra, ~0ull - 1);
    auto bytes = z.build();
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->entry(0).size(), ~0ull - 1);
    EXPECT_FALSE(read_entry(*zip, 0));
  }
  {
    // A ZIP64 end record that claims 2^32 entries in a tiny directory.
    auto bytes = HandZip{}.build();
    std::size_t eocd = bytes.size() - 22;
    std::uint32_t cd_size = le32(&bytes[eocd + 12]);
    std::uint32_t cd_at = le32(&bytes[eocd + 16]);
    std::vector<std::uint8_t> tail;
    // The tail is inserted where the classic end record starts, so the ZIP64 record lands at
    // exactly this offset.
    std::uint64_t record_at = eocd;
    put32(tail, kZip64EndRecordSig);
    // Size 44 counts the record's bytes after this field. Then come versions 45, disk numbers 0,
    // entry counts 2^32, and the real directory size and start taken from offsets 12 and 16. The
    // locator that follows names disk 0, the record's offset and one disk. A one-header directory
    // cannot hold 2^32 entries.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, 1ull << 32);
    put64(tail, 1ull << 32);
    put64(tail, cd_size);
    put64(tail, cd_at);
    put32(tail, kZip64LocatorSig);
    put32(tail, 0);
    put64(tail, record_at);
    put32(tail, 1);
    bytes.insert(bytes.begin() + std::ptrdiff_t(eocd), tail.begin(), tail.end());
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().text(), "invalid Zip archive: Invalid central directory size or offset");
  }
  {
    // A directory size larger than the file.
    auto bytes = HandZip{}.build();
    std::size_t eocd = bytes.size() - 22;
    // Byte 15 is the top byte of the four-byte directory size at offset 12. 0x7F there makes the
    // size at least 0x7F000000, far beyond the archive.
    bytes[eocd + 15] = 0x7F;
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind, ZipErrorKind::InvalidArchive);
  }
}

// Every truncation and many single-byte changes of a small archive with
// deflate, stored, AES and Zstandard entries: a failure or data, never a
// crash. Checked under the sanitizer build.
TEST(ZipReader, TruncatedAndFlippedArchivesNeverCrash) {
  // A directory, 600 bytes of text and 100 random bytes go into three archives: default options,
  // password-protected, and method 93.
  Files files = {{"dir/", {}}, {"t.txt", hz::test::text_bytes(600, 1)}, {"r.bin", hz::test::random_bytes(100, 2)}};
  std::vector<std::vector<std::uint8_t>> archives;
  archives.push_back(make_zip(files));
  FileOptions aes;
  aes.password = "pw";
  archives.push_back(make_zip(files, aes));
  FileOptions zstd;
  zstd.method = 93;
  archives.push_back(make_zip(files, zstd));
  auto try_all = [](const std::vector<std::uint8_t>& bytes) {
    MemoryReader in(bytes);
    auto zip = ZipArchive::open(in);
    if (!zip) return;
    // Results are ignored, so only a crash fails the test. The password goes to every entry so
    // that encrypted ones get as far as decryption.
    for (std::size_t i = 0; i < zip->size(); ++i) (void)read_entry(*zip, i, "pw");
  };
  for (auto& z : archives) {
    for (std::size_t len = 0; len < z.size(); ++len) try_all(std::vector<std::uint8_t>(z.begin(), z.begin() + len));
    for (std::size_t i = 0; i < z.size(); ++i) {
      // Each byte gets its low bit, its high bit or all bits flipped, so counting the prefixes an
      // archive of n bytes is tried 4n times.
      for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
        auto bad = z;
        bad[i] ^= x;
        try_all(bad);
      }
    }
  }
}

// A source that hands out 1 to 3 bytes per read, counts them, and can fail
// with the cancel failure after a number of reads.
class Trickle final : public SeekableReader {
 public:
  explicit Trickle(std::span<const std::uint8_t> data) : inner_(data) {}
  // The size is 1 + reads_ % 3 taken after the count is raised, so reads ask for at most 2, 3, 1,
  // 2, 3, 1, … bytes. Once reads_ reaches cancel_after_, every further read fails with the cancel
  // error.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (cancel_after_ && reads_ >= *cancel_after_) return unexpected(IoError::cancelled());
    ++reads_;
    auto n = HZ_TRY(inner_.read(buf.subspan(0, std::min<std::size_t>(buf.size(), 1 + reads_ % 3))));
    counted += n;
    return n;
  }
  IoResult<std::uint64_t> seek(SeekFrom w, std::int64_t o) override { return inner_.seek(w, o); }
  std::uint64_t counted = 0;
  std::optional<std::uint64_t> cancel_after_;

 private:
  MemoryReader inner_;
  std::uint64_t reads_ = 0;
};

TEST(ZipReader, ReadsEverythingThroughTheCallersInput) {
  auto text = hz::test::text_bytes(50000, 5);
  for (std::uint16_t method : {0, 8, 93}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(method);
      FileOptions opt;
      opt.method = method;
      if (encrypted) opt.password = "secret";
      auto bytes = make_zip({{"a", text}}, opt);
      Trickle in(bytes);
      auto zip = ZipArchive::open(in);
      ASSERT_TRUE(zip) << zip.error().text();
      // Bytes counted after opening, so the difference covers only the entry's read. It must be at
      // least the compressed size, showing that the data come through this reader.
      std::uint64_t before = in.counted;
      auto got = read_entry(*zip, 0, "secret");
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, text);
      EXPECT_GE(in.counted - before, zip->entry(0).compressed_size());

      // reads_ is already above 0, so every later read fails. The cancel may surface from
      // open_entry, inside its io error, or from the first data read, and both are accepted.
      in.cancel_after_ = 0;
      auto r = zip->open_entry(0, "secret");
      if (r) {
        std::vector<std::uint8_t> out;
        auto n = read_to_end(**r, out);
        ASSERT_FALSE(n);
        EXPECT_TRUE(n.error().is_cancel());
      } else {
        EXPECT_TRUE(r.error().io.is_cancel());
      }
    }
  }
}

TEST(ZipReader, PasswordRules) {
  FileOptions opt;
  opt.password = "right";
  auto bytes = make_zip({{"a", bytes_of("data")}}, opt);
  MemoryReader in(bytes);
  auto zip = ZipArchive::open(in);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->entry(0).encrypted());
  // No password and an empty password are both treated as missing, with the same text.
  for (auto pw : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
    auto r = zip->open_entry(0, pw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unsupported Zip archive: Password required to decrypt file");
  }
  EXPECT_EQ(*read_entry(*zip, 0, "right"), bytes_of("data"));
}

}  // namespace
}  // namespace hz::zip
