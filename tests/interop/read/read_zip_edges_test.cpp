// ZIP edge cases of listing, preview, extraction and test: stored names in
// CP437 and with backslashes, folders named with a backslash, the preview
// limit, encrypted entries beside plain ones, a damaged first local header.
#include <gtest/gtest.h>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

void python(const std::string& script) {
  auto r = run("python3 -c " + sh_quote(script));
  ASSERT_EQ(r.status, 0) << r.output;
}

std::vector<std::string> paths(const Listing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.path);
  return out;
}

// Three entries whose names are written as raw bytes: CP437 "caf\x82.txt"
// with the UTF-8 flag set all the same, valid UTF-8 "na\xc3\xafve.txt" without
// the flag, and "dir\sub\f.txt" with backslashes.
TEST(ReadZipNames, RawNameBytesAndBackslashes) {
  TempDir t;
  fs::path archive = t / "names.zip";
  python(
      "import zipfile\n"
      "p=" +
      sh_quote(archive.string()) +
      "\n"
      "z=zipfile.ZipFile(p,'w')\n"
      "for n,d in [('cafX.txt',b'cp437'),('naXXve.txt',b'utf8'),('dir\\\\sub\\\\f.txt',b'deep')]:\n"
      "  z.writestr(zipfile.ZipInfo(n),d)\n"
      "z.close()\n"
      "b=bytearray(open(p,'rb').read())\n"
      "b=b.replace(b'cafX.txt',b'caf\\x82.txt').replace(b'naXXve.txt',b'na\\xc3\\xafve.txt')\n"
      "import struct\n"
      "i=b.find(b'PK\\x03\\x04'); b[i+6]|=0x08; b[i+7]|=0x08\n"  // general flag bit 11, local header
      "i=b.find(b'PK\\x01\\x02'); b[i+9]|=0x08\n"                // and central header
      "open(p,'wb').write(b)\n");
  const std::vector<std::string> want = {"caf\xC3\xA9.txt", "na\xC3\xAFve.txt", "dir/sub/f.txt"};

  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing) << error_message(listing.error());
  EXPECT_EQ(paths(*listing), want);

  EXPECT_EQ(*read_entry(archive, want[0], std::nullopt, 100), (std::vector<std::uint8_t>{'c', 'p', '4', '3', '7'}));
  EXPECT_EQ(read_entry(archive, "dir\\sub\\f.txt", std::nullopt, 100)->size(), 4u);

  auto failed = extract_archive(archive, t / "out", ExtractOptions{}, new_progress());
  ASSERT_TRUE(failed) << error_message(failed.error());
  EXPECT_EQ(test::read_text(t / "out" / want[0]), "cp437");
  EXPECT_EQ(test::read_text(t / "out" / want[1]), "utf8");
  EXPECT_EQ(test::read_text(t / "out" / "dir" / "sub" / "f.txt"), "deep");

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 3u);
}

// "dir\" is a folder because of its trailing separator, although it holds
// data; an empty file stays a file. Also an archive without entries.
TEST(ReadZipNames, TrailingBackslashMakesAFolder) {
  TempDir t;
  fs::path archive = t / "dirs.zip";
  python(
      "import zipfile\n"
      "z=zipfile.ZipFile(" +
      sh_quote(archive.string()) +
      ",'w')\n"
      "z.writestr(zipfile.ZipInfo('dir\\\\'),b'abc')\n"
      "z.writestr(zipfile.ZipInfo('empty.txt'),b'')\n"
      "z.writestr(zipfile.ZipInfo('other/'),b'')\n"
      "z.close()\n"
      "zipfile.ZipFile(" +
      sh_quote((t / "none.zip").string()) + ",'w').close()\n");
  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 3u);
  EXPECT_EQ(listing->entries[0].path, "dir");
  EXPECT_TRUE(listing->entries[0].is_dir);
  EXPECT_FALSE(listing->entries[1].is_dir);
  EXPECT_EQ(listing->entries[2].path, "other");
  EXPECT_TRUE(listing->entries[2].is_dir);

  ASSERT_TRUE(extract_archive(archive, t / "out", ExtractOptions{}, new_progress()));
  EXPECT_TRUE(fs::is_directory(t / "out" / "dir"));
  EXPECT_TRUE(fs::is_regular_file(t / "out" / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(t / "out" / "other"));

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 1u);  // folders never count
  EXPECT_TRUE(report->bad.empty());

  // An empty archive lists nothing.
  auto none = list_contents(t / "none.zip", std::nullopt);
  ASSERT_TRUE(none) << error_message(none.error());
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->encrypted);
  EXPECT_FALSE(none->solid);
}

// The size check comes before any decoding: an entry whose stored data is
// damaged is refused as too large one byte under its size, and only at its
// size does the damage show.
TEST(ReadZipPreview, LimitIsCheckedBeforeDecoding) {
  TempDir t;
  const std::size_t size = 100000;
  test::write_bytes(t / "src" / "good.bin", test::random_bytes(size, 3));
  test::write_bytes(t / "src" / "bad.bin", test::random_bytes(size, 4));
  fs::path archive = t / "p.zip";
  ASSERT_EQ(
      run("cd " + sh_quote((t / "src").string()) + " && zip -q0 " + sh_quote(archive.string()) + " good.bin bad.bin")
          .status,
      0);
  auto bytes = test::read_bytes(archive);
  auto bad = test::random_bytes(size, 4);
  auto at = std::search(bytes.begin(), bytes.end(), bad.begin(), bad.begin() + 64);
  ASSERT_NE(at, bytes.end());
  *(at + 5000) ^= 0xFF;
  test::write_bytes(archive, bytes);

  EXPECT_EQ(read_entry(archive, "good.bin", std::nullopt, size)->size(), size);
  EXPECT_EQ(read_entry(archive, "good.bin", std::nullopt, size - 1).error(),
            ArchiveError::other("File is too large to preview"));
  EXPECT_EQ(read_entry(archive, "bad.bin", std::nullopt, size).error(), ArchiveError::io("Invalid checksum"));
  EXPECT_EQ(read_entry(archive, "bad.bin", std::nullopt, size - 1).error(),
            ArchiveError::other("File is too large to preview"));
}

// One encrypted entry beside a plain one.
TEST(ReadZipPasswords, EncryptedEntryBesidePlainOne) {
  TempDir t;
  test::write_bytes(t / "src" / "secret.bin", test::random_bytes(5000, 9));
  test::write_text(t / "src" / "plain.txt", "open\n");
  fs::path archive = t / "m.zip";
  std::string in_src = "cd " + sh_quote((t / "src").string()) + " && ";
  ASSERT_TRUE(test::zip_with_password(t / "src", archive, "right", {"secret.bin"}, "wrong"));
  ASSERT_EQ(run(in_src + "zip -q " + sh_quote(archive.string()) + " plain.txt").status, 0);

  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->encrypted);
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_TRUE(listing->entries[0].encrypted);
  EXPECT_FALSE(listing->entries[1].encrypted);

  // The password question comes before the size limit.
  EXPECT_EQ(read_entry(archive, "secret.bin", std::nullopt, 10).error(), ArchiveError::need_password());
  EXPECT_EQ(read_entry(archive, "secret.bin", std::string("right"), 10).error(),
            ArchiveError::other("File is too large to preview"));
  EXPECT_EQ(read_entry(archive, "plain.txt", std::nullopt, 10)->size(), 5u);

  // Extracting only the plain entry needs no password; everything does, even
  // under keep_going, and a wrong one is never collected.
  ExtractOptions o;
  o.only = std::vector<std::string>{"plain.txt"};
  auto r = extract_archive(archive, t / "only", o, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_EQ(test::read_text(t / "only" / "plain.txt"), "open\n");
  EXPECT_FALSE(fs::exists(t / "only" / "secret.bin"));
  ExtractOptions all;
  all.keep_going = true;
  EXPECT_EQ(extract_archive(archive, t / "all", all, new_progress()).error(), ArchiveError::need_password());
  all.password = "wrong";
  EXPECT_EQ(extract_archive(archive, t / "all", all, new_progress()).error(), ArchiveError::wrong_password());

  EXPECT_EQ(test_archive(archive, std::nullopt, new_progress()).error(), ArchiveError::need_password());
  auto report = test_archive(archive, std::string("right"), new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 2u);
}

// The central directory is sound but the first local header is not: the
// listing fails, the preview passes the entry over, the test and a
// keep_going extraction name it "#0" and carry on.
TEST(ReadZipDamage, FirstLocalHeaderDamaged) {
  TempDir t;
  test::write_text(t / "src" / "one.txt", "first\n");
  test::write_text(t / "src" / "two.txt", "second\n");
  fs::path archive = t / "h.zip";
  ASSERT_EQ(
      run("cd " + sh_quote((t / "src").string()) + " && zip -q0 " + sh_quote(archive.string()) + " one.txt two.txt")
          .status,
      0);
  auto bytes = test::read_bytes(archive);
  ASSERT_EQ(bytes[3], 0x04);
  bytes[3] = 0x09;  // "PK\3\4" no longer
  test::write_bytes(archive, bytes);
  const ArchiveError damaged = ArchiveError::corrupt("Invalid local file header");

  EXPECT_EQ(list_contents(archive, std::nullopt).error(), damaged);
  EXPECT_EQ(read_entry(archive, "one.txt", std::nullopt, 100).error(), ArchiveError::other("Entry not found"));
  EXPECT_EQ(read_entry(archive, "two.txt", std::nullopt, 100)->size(), 7u);

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 1u);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0], (EntryFailure{"#0", error_message(damaged)}));

  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, t / "out", keep, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_EQ(*r, (std::vector<EntryFailure>{{"#0", error_message(damaged)}}));
  EXPECT_EQ(test::read_text(t / "out" / "two.txt"), "second\n");
  EXPECT_FALSE(fs::exists(t / "out" / "one.txt"));
  EXPECT_EQ(extract_archive(archive, t / "out2", ExtractOptions{}, new_progress()).error(), damaged);
}

}  // namespace
}  // namespace hz
