// Hostile names, damaged data, passwords and RAR archives.
#include <gtest/gtest.h>

#include <algorithm>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

// Writes a ZIP (stored entries) or a tar with the given member names, each
// holding "pwned", with Python's own archive modules.
void write_hostile(const fs::path& out, const std::vector<std::string>& names, bool as_tar) {
  // Builds the body of a Python list literal: each name in single quotes with a trailing comma, so
  // the last comma stays, which Python accepts.
  std::string list;
  for (const auto& n : names) {
    std::string escaped;
    // Each backslash is doubled for the Python source. "..\\evil2.txt" in C++ holds one backslash,
    // is written into the script as two, and Python reads it back as one.
    for (char c : n) escaped += (c == '\\' ? std::string("\\\\") : std::string(1, c));
    list += "'" + escaped + "',";
  }
  // ZipInfo(n) and TarInfo(n) set each member name straight from the list, so no file on disk is
  // read. Size 5 matches the five bytes of b'pwned'.
  std::string script =
      as_tar ? "import tarfile,io\nt=tarfile.open(" + sh_quote(out.string()) + ",'w')\nfor n in [" + list +
                   "]:\n  i=tarfile.TarInfo(n); i.size=5; t.addfile(i, io.BytesIO(b'pwned'))\nt.close()\n"
             : "import zipfile\nz=zipfile.ZipFile(" + sh_quote(out.string()) + ",'w')\nfor n in [" + list +
                   "]:\n  z.writestr(zipfile.ZipInfo(n), b'pwned')\nz.close()\n";
  auto r = run("python3 -c " + sh_quote(script));
  // An ASSERT in a void helper returns only from the helper, so the calling test goes on after
  // recording the failure.
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(ReadHostile, NamesThatWouldLeaveTheDestinationAreNotWritten) {
  // The names cover: parent steps with either separator, an absolute POSIX path, Windows
  // drive-relative and drive-absolute forms, a UNC path, "a/../../up.txt" which ends one level
  // above the destination, and "...//.." whose last part is "..". good.txt is the control.
  const std::vector<std::string> names = {"../evil.txt",    "..\\evil2.txt", "/abs.txt",
                                          "C:x.txt",        "C:/y.txt",      "\\\\server\\share\\z.txt",
                                          "a/../../up.txt", "...//..",       "good.txt"};
  for (bool as_tar : {false, true}) {
    SCOPED_TRACE(as_tar ? "tar" : "zip");
    TempDir t;
    fs::path archive = t / (as_tar ? "h.tar" : "h.zip");
    write_hostile(archive, names, as_tar);
    // The destination sits two levels below t. "../evil.txt" would land in t/inner and
    // "a/../../up.txt" in t/inner as well, both still inside t, so the scan below catches them.
    fs::path dest = t / "inner" / "dest";
    ExtractOptions o;
    o.keep_going = true;
    auto r = extract_archive(archive, dest, o, new_progress());
    ASSERT_TRUE(r) << error_message(r.error());
    // An empty list under keep_going: hostile names are skipped without being recorded as
    // failures.
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(test::read_text(dest / "good.txt"), "pwned");
    // Nothing but good.txt anywhere under the temporary folder.
    std::vector<std::string> files;
    // Every regular file under t except the archive is collected by file name. A literal file
    // named "C:x.txt" written inside dest would also fail the check.
    for (auto& e : fs::recursive_directory_iterator(t.path()))
      if (e.is_regular_file() && e.path() != archive) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"good.txt"});
  }
}

TEST(ReadHostile, TarLinksCannotReachOutside) {
  TempDir t;
  // outside.txt lies in t, two levels above the destination t/a/b.
  fs::path outside = t / "outside.txt";
  test::write_text(outside, "keep");
  std::string script = "import tarfile,io\nt=tarfile.open(" + sh_quote((t / "l.tar").string()) +
                       ",'w')\n"
                       "i=tarfile.TarInfo('root'); i.type=tarfile.SYMTYPE; i.linkname='/'; t.addfile(i)\n"
                       "i=tarfile.TarInfo('up'); i.type=tarfile.SYMTYPE; i.linkname='../..'; t.addfile(i)\n"
                       "i=tarfile.TarInfo('hard'); i.type=tarfile.LNKTYPE; i.linkname=" +
                       sh_quote(outside.string()) +
                       "; t.addfile(i)\n"
                       "for n in ['up/outside.txt','root/tmp/hz-pwned.txt','hard']:\n"
                       "  i=tarfile.TarInfo(n); i.size=5; t.addfile(i, io.BytesIO(b'pwned'))\n"
                       "t.close()\n";
  ASSERT_EQ(run("python3 -c " + sh_quote(script)).status, 0);
  ExtractOptions o;
  o.keep_going = true;
  // Through "up" (t/a/b/up pointing to ../..), the name "up/outside.txt" resolves to
  // t/outside.txt. Through "root", "root/tmp/hz-pwned.txt" resolves to /tmp/hz-pwned.txt.
  auto r = extract_archive(t / "l.tar", t / "a" / "b", o, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  // "keep" must survive both the symlink route and the hard link "hard". Writing 'pwned' into a
  // hard link to outside.txt would change it too.
  EXPECT_EQ(test::read_text(outside), "keep");
  // Checks a fixed absolute path on the real filesystem, not one under the temporary folder.
  EXPECT_FALSE(fs::exists("/tmp/hz-pwned.txt"));
}

TEST(ReadDamage, ZipEntryWithBadDataIsRecordedByIndex) {
  TempDir t;
  test::write_text(t / "src" / "one.txt", std::string(1000, '1'));
  test::write_text(t / "src" / "two.txt", std::string(1000, '2'));
  test::write_text(t / "src" / "three.txt", std::string(1000, '3'));
  fs::path archive = t / "d.zip";
  // -0 stores the files uncompressed, so each file's bytes appear verbatim in the archive.
  ASSERT_EQ(run("cd " + sh_quote((t / "src").string()) + " && zip -q0 " + sh_quote(archive.string()) +
                " one.txt two.txt three.txt")
                .status,
            0);
  auto bytes = test::read_bytes(archive);
  // Stored data: the second entry's bytes are a run of '2's; change one of
  // them. (A lone '2' byte may also stand in a header field.)
  const std::string run(100, '2');
  auto it = std::search(bytes.begin(), bytes.end(), run.begin(), run.end());
  ASSERT_NE(it, bytes.end());
  *(it + 10) = 'X';
  test::write_bytes(archive, bytes);

  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, t / "out", keep, new_progress());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // Extraction names the failed entry by its zero-based index: "#1" is the second entry, two.txt.
  EXPECT_EQ((*r)[0], (EntryFailure{"#1", "Invalid checksum"}));
  EXPECT_TRUE(fs::exists(t / "out" / "one.txt"));
  // The partly written two.txt is removed, while three.txt after it is still extracted.
  EXPECT_FALSE(fs::exists(t / "out" / "two.txt"));
  EXPECT_TRUE(fs::exists(t / "out" / "three.txt"));

  auto failed = extract_archive(archive, t / "out2", ExtractOptions{}, new_progress());
  ASSERT_FALSE(failed);
  // Without keep_going the same ZIP checksum failure ends the call as an Io error carrying the
  // same text.
  EXPECT_EQ(failed.error(), ArchiveError::io("Invalid checksum"));

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 2u);
  ASSERT_EQ(report->bad.size(), 1u);
  // Unlike extraction, the test report names the entry by its path.
  EXPECT_EQ(report->bad[0], (EntryFailure{"two.txt", "Invalid checksum"}));

  // Without its central directory the archive tests as one record.
  bytes.resize(bytes.size() - 30);
  test::write_bytes(t / "cut.zip", bytes);
  report = test_archive(t / "cut.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 0u);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0].first, "(archive index)");
}

TEST(ReadPasswords, ZipAnd7z) {
  TempDir t;
  test::write_bytes(t / "src" / "secret.txt", test::text_bytes(40000));
  test::write_bytes(t / "src" / "other.txt", test::text_bytes(40000, 7));
  struct Case {
    std::string label, name, command;  // no command: ZipCrypto through zip
  };
  const Case cases[] = {
      {"zipcrypto", "z.zip", ""},
      {"zip-aes", "a.zip", "7zz a -bd -tzip -mem=AES256 -pright"},
      {"7z-aes", "a.7z", "7zz a -bd -pright"},
      {"7z-aes-hidden", "h.7z", "7zz a -bd -pright -mhe=on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path archive = t / c.name;
    if (c.command.empty()) {
      // The ZipCrypto case is built by the test helper rather than by a shell command.
      ASSERT_TRUE(test::zip_with_password(t / "src", archive, "right", {"secret.txt", "other.txt"}, "wrong"));
    } else {
      ASSERT_EQ(run("cd " + sh_quote((t / "src").string()) + " && " + c.command + " " + sh_quote(archive.string()) +
                    " secret.txt other.txt >/dev/null")
                    .status,
                0);
    }
    // Only -mhe=on encrypts the header, so only that archive cannot be listed without a password.
    bool hidden = c.label == "7z-aes-hidden";
    auto listing = list_contents(archive, std::nullopt);
    if (hidden) {
      EXPECT_EQ(listing.error(), ArchiveError::need_password());
      listing = list_contents(archive, std::string("right"));
    }
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_TRUE(listing->encrypted);

    // Three passwords are tried in turn: none gives need_password, a wrong one gives
    // wrong_password, the right one tests both entries.
    EXPECT_EQ(test_archive(archive, std::nullopt, new_progress()).error(), ArchiveError::need_password());
    EXPECT_EQ(test_archive(archive, std::string("wrong"), new_progress()).error(), ArchiveError::wrong_password());
    auto ok = test_archive(archive, std::string("right"), new_progress());
    ASSERT_TRUE(ok) << error_message(ok.error());
    EXPECT_EQ(ok->ok, 2u);

    ExtractOptions o;
    o.keep_going = true;
    // keep_going does not turn a wrong password into per-entry records; the whole call fails.
    o.password = "wrong";
    EXPECT_EQ(extract_archive(archive, t / ("w-" + c.label), o, new_progress()).error(),
              ArchiveError::wrong_password());
    // An empty password string is treated as no password and gives need_password.
    o.password = "";
    EXPECT_EQ(extract_archive(archive, t / ("n-" + c.label), o, new_progress()).error(), ArchiveError::need_password());
    o.password = "right";
    ASSERT_TRUE(extract_archive(archive, t / ("r-" + c.label), o, new_progress()));
    EXPECT_EQ(test::read_bytes(t / ("r-" + c.label) / "secret.txt"), test::read_bytes(t / "src" / "secret.txt"));

    // 40000 bytes fits under the 1 MiB preview limit.
    EXPECT_EQ(read_entry(archive, "secret.txt", std::string("wrong"), 1u << 20).error(),
              ArchiveError::wrong_password());
    EXPECT_EQ(*read_entry(archive, "secret.txt", std::string("right"), 1u << 20),
              test::read_bytes(t / "src" / "secret.txt"));
  }
}

TEST(ReadDamage, TruncatedTarGz) {
  TempDir t;
  // The random contents are incompressible. In the tar stream the three 20000-byte files start at
  // 512, 21504 and 42496, each after a 512-byte header.
  for (int i = 1; i <= 3; ++i) test::write_bytes(t / "src" / ("f" + std::to_string(i)), test::random_bytes(20000, i));
  fs::path archive = t / "t.tar.gz";
  ASSERT_EQ(
      run("cd " + sh_quote((t / "src").string()) + " && tar czf " + sh_quote(archive.string()) + " f1 f2 f3").status,
      0);
  auto bytes = test::read_bytes(archive);
  // The gzip file is about the size of the 60000 data bytes, because the zero padding compresses
  // away. 5/6 of it, roughly 51000 bytes, ends inside f3, which runs from 42496 to about 63000.
  bytes.resize(bytes.size() * 5 / 6);  // inside the third entry's data
  test::write_bytes(archive, bytes);

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 2u);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0].first, "f3");

  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, t / "out", keep, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_TRUE(fs::exists(t / "out" / "f1"));
  EXPECT_TRUE(fs::exists(t / "out" / "f2"));
  // Only requires that some failure is recorded for the cut f3; the exact count is not checked.
  ASSERT_FALSE(r->empty());

  bytes.resize(40);  // inside the first header
  test::write_bytes(archive, bytes);
  report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  ASSERT_EQ(report->bad.size(), 1u);
  // The first header is never read whole, so no entry can be named and the record is "(archive)".
  EXPECT_EQ(report->bad[0].first, "(archive)");
}

TEST(ReadRar, FixturesListTestAndExtract) {
  fs::path dir = test::fixtures_dir() / "rar";
  {
    auto l = list_contents(dir / "test_read_format_rar.rar", std::nullopt);
    ASSERT_TRUE(l) << error_message(l.error());
    EXPECT_EQ(l->format, ArchiveFormat::Rar);
    EXPECT_EQ(l->entries.size(), 5u);
    // The listing reports a packed size of 0 for every RAR entry.
    for (const auto& e : l->entries) EXPECT_EQ(e.packed, 0u);
    // The backslash in the requested name still finds the entry.
    auto bytes = read_entry(dir / "test_read_format_rar.rar", "testdir\\test.txt", std::nullopt, 1000);
    ASSERT_TRUE(bytes) << error_message(bytes.error());
    // The fixture's text keeps its CRLF ending.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "test text document\r\n");
  }
  {
    auto l = list_contents(dir / "test_read_format_rar5_solid.rar", std::nullopt);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->solid);
  }
  {
    auto progress = new_progress();
    auto r = test_archive(dir / "derived_rar4_bad_crc.rar", std::nullopt, progress);
    ASSERT_TRUE(r) << error_message(r.error());
    ASSERT_EQ(r->bad.size(), 1u);
    EXPECT_EQ(r->bad[0], (EntryFailure{"testdir/test.txt", "The archive is damaged: File CRC error"}));
    // Testing a RAR leaves done at 0.
    EXPECT_EQ(progress->done.load(), 0u);
  }
  {
    TempDir t;
    auto progress = new_progress();
    auto r = extract_archive(dir / "test_read_format_rar_compress_normal.rar", t / "out", ExtractOptions{}, progress);
    ASSERT_TRUE(r) << error_message(r.error());
    EXPECT_EQ(fs::file_size(t / "out" / "testdir" / "LibarchiveAddingTest.html"), 20111u);
    // Unlike a RAR test, a successful RAR extraction brings done up to total.
    EXPECT_EQ(progress->done.load(), progress->total.load());
  }
  // With encrypted headers, even listing asks for a password.
  EXPECT_EQ(list_contents(dir / "test_read_format_rar_encryption_header.rar", std::nullopt).error(),
            ArchiveError::need_password());
}

}  // namespace
}  // namespace hz
