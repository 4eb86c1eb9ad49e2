// The RAR layer against bsdtar: every sound regular entry of the fixtures
// reads the same bytes both ways, the damaged stored entries that bsdtar
// passes without a word are caught here, and the clear form of each
// encrypted fixture is a plain archive that bsdtar reads to the bytes the
// layer decrypts.
#include <gtest/gtest.h>

#include <set>

#include "interop_names.h"
#include "rar/rar_archive.h"
#include "rar/rar_clear_stream.h"

namespace hz::rar {
namespace {

// Fixtures live under rar in the shared fixtures folder.
fs::path fixture(const std::string& name) { return test::fixtures_dir() / "rar" / name; }

// bsdtar reads a volume set from standard input, the parts back to back.
std::string bsdtar_entry(const std::vector<std::string>& parts, const std::string& entry, int* status = nullptr) {
  std::string cat = "cat";
  for (const auto& p : parts) cat += " " + test::sh_quote(fixture(p).string());
  // -xOf - reads the archive from standard input and writes the entry's bytes to standard output.
  // stderr is dropped, so the output holds only the entry.
  auto r = test::run(cat + " | bsdtar -xOf - " + test::sh_quote(entry) + " 2>/dev/null");
  if (status) *status = r.status;
  return r.output;
}

// An archive as bsdtar receives it: every part, in order.
struct Source {
  std::vector<std::string> parts;
  std::set<std::string> links;  // entries that are links: left out
};

TEST(RarInterop, SoundEntriesMatchBsdtar) {
  if (!test::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  // Prefixes to which the part numbers are appended.
  const std::string mv = "test_rar_multivolume_multiple_files.part";
  const std::string mv5 = "test_read_format_rar5_multiarchive_solid.part0";
  const Source sources[] = {
      {{"test_read_format_rar.rar"}, {"testlink"}},
      {{"test_read_format_rar_compress_normal.rar"}, {"testlink"}},
      {{"test_read_format_rar_compress_best.rar"}, {"testlink"}},  // PPMd
      {{"test_read_format_rar_filter.rar"}, {}},                   // the x86 filter
      {{"test_read_format_rar_unicode.rar"}, {"表だよ/ファイル"}},
      {{"test_read_format_rar_sfx.exe"}, {}},
      {{"test_read_format_rar5_stored.rar"}, {}},
      {{"test_read_format_rar5_multiple_files.rar"}, {}},
      {{"test_read_format_rar5_solid.rar"}, {}},
      {{"test_read_format_rar5_blake2.rar"}, {}},
      {{"test_read_format_rar5_sfx.exe"}, {}},
      {{mv + "1.rar", mv + "2.rar", mv + "3.rar", mv + "4.rar", mv + "5.rar", mv + "6.rar"}, {}},
      {{mv5 + "1.rar", mv5 + "2.rar", mv5 + "3.rar", mv5 + "4.rar"}, {}},
  };
  int compared = 0;
  for (const auto& src : sources) {
    SCOPED_TRACE(src.parts.front());
    // Only the first part is given; the later volumes are not passed.
    auto arc = RarArchive::open(fixture(src.parts.front()), RarOpenMode::Process, std::nullopt);
    ASSERT_TRUE(arc);
    for (;;) {
      auto h = arc->read_header();
      ASSERT_TRUE(h);
      // An empty header means the last entry has been read, and a failed read stops the test.
      if (!*h) break;
      const RarHeader& e = **h;
      // Directories and the listed links have no bytes to compare, so they are skipped to reach
      // the next header.
      if (e.is_dir() || src.links.count(e.name)) {
        ASSERT_TRUE(arc->skip());
        continue;
      }
      auto ours = arc->read_to_memory();
      ASSERT_TRUE(ours) << e.name << " code " << ours.error().code;
      EXPECT_EQ(std::string(ours->begin(), ours->end()), bsdtar_entry(src.parts, e.name)) << e.name;
      ++compared;
    }
  }
  // A floor on entries compared across all fixtures, so entries quietly dropped from the walk show
  // up here.
  EXPECT_GE(compared, 34);
}

TEST(RarInterop, DamagedStoredEntriesThatBsdtarMisses) {
  if (!test::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  struct Case {
    const char* file;
    int skip;
    const char* entry;
  };
  // skip is the number of entries passed over before the damaged one.
  const Case cases[] = {{"derived_rar4_bad_crc.rar", 2, "testdir/test.txt"},
                        {"derived_rar5_bad_crc.rar", 0, "helloworld.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int status = -1;
    // bsdtar's status is kept to show that it reports no error.
    std::string theirs = bsdtar_entry({c.file}, c.entry, &status);
    EXPECT_EQ(status, 0);  // wrong bytes, and no complaint
    auto arc = RarArchive::open(fixture(c.file), RarOpenMode::Process, std::nullopt);
    ASSERT_TRUE(arc);
    for (int i = 0; i < c.skip; ++i) {
      ASSERT_TRUE(arc->read_header());
      ASSERT_TRUE(arc->skip());
    }
    auto h = arc->read_header();
    ASSERT_TRUE(h && *h);
    EXPECT_EQ((*h)->name, c.entry);
    // bsdtar returned as many bytes as the header claims, so only the CRC tells the two reads
    // apart.
    EXPECT_EQ((*h)->unpacked_size, theirs.size());
    auto ours = arc->read_to_memory();
    ASSERT_FALSE(ours);
    // Our read fails with the CRC error instead of returning the bytes.
    EXPECT_EQ(rar_error(ours.error()), ArchiveError::corrupt("File CRC error"));
  }
}

// Writes the archive's clear stream (made with the password) to `out`.
bool write_clear_stream(const fs::path& archive, const std::string& password, const fs::path& out,
                        bool volumes = false) {
  VolumeSet set;
  // Opens the first volume; volumes is passed to set_multi, and only the plain volume-set test
  // sets it.
  if (VolumeSet::open_first(archive, set) != VolumeStatus::Ok) return false;
  set.set_multi(volumes, true);
  RarKeys keys(password);
  set.set_keys(&keys);
  ClearStream clear(set);
  std::vector<std::uint8_t> all, buf(4096);
  for (;;) {
    // A negative count is a failure and 0 is the end; reads come in steps of at most 4096 bytes.
    long n = clear.read(buf);
    if (n < 0) return false;
    if (n == 0) break;
    // Only the n bytes actually read are appended.
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  }
  test::write_bytes(out, all);
  return true;
}

TEST(RarInterop, ClearStreamsOfEncryptedArchivesReadInBsdtar) {
  if (!test::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  struct Source {
    std::string file, password;
    // How many entries our layer reads with the password, each compared against bsdtar.
    int entries;
  };
  const Source sources[] = {
      {"test_read_format_rar_encryption_data.rar", "12345678", 2},
      {"test_read_format_rar_encryption_header.rar", "12345678", 2},
      {"test_read_format_rar5_encrypted_filenames.rar", "password", 4},
      {"test_read_format_rar5_encrypted.rar", "password", 3},  // d.txt has another password
      {"test_read_format_rar4_encrypted.rar", "password", 3},
  };
  test::TempDir dir;
  for (const auto& src : sources) {
    SCOPED_TRACE(src.file);
    const fs::path clear = dir / ("clear-" + src.file);
    ASSERT_TRUE(write_clear_stream(fixture(src.file), src.password, clear));
    auto arc = RarArchive::open(fixture(src.file), RarOpenMode::Process, src.password);
    ASSERT_TRUE(arc);
    int compared = 0;
    for (;;) {
      auto h = arc->read_header();
      ASSERT_TRUE(h);
      if (!*h) break;
      auto ours = arc->read_to_memory();
      // Entries the password cannot open, such as d.txt, are skipped and not counted.
      if (!ours) continue;
      // bsdtar reads the same entry from the clear form, with no password.
      auto theirs = test::run("bsdtar -xOf " + test::sh_quote(clear.string()) + " " + test::sh_quote((*h)->name));
      EXPECT_EQ(theirs.status, 0) << (*h)->name;
      EXPECT_EQ(theirs.output, std::string(ours->begin(), ours->end())) << (*h)->name;
      ++compared;
    }
    EXPECT_EQ(compared, src.entries);
  }
}

// Blocks that need no decrypting pass through as they are, volume after
// volume.
TEST(RarInterop, ClearStreamsOfPlainVolumeSetsReadInBsdtar) {
  if (!test::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  test::TempDir dir;
  for (const std::string set :
       {"test_rar_multivolume_multiple_files.part", "test_read_format_rar5_multiarchive_solid.part0"}) {
    SCOPED_TRACE(set);
    const fs::path clear = dir / "clear.rar";
    // The plain sets never need a password, so "unused" has no effect; true joins the volumes.
    ASSERT_TRUE(write_clear_stream(fixture(set + "1.rar"), "unused", clear, true));
    auto theirs = test::run("bsdtar -xOf " + test::sh_quote(clear.string()));
    // The shell expands the glob in sorted order, so the parts are joined in sequence for the
    // reference extraction.
    auto parts = test::run("cat " + test::sh_quote(fixture(set).string()) + "*.rar | bsdtar -xOf -");
    EXPECT_EQ(theirs.status, 0);
    // A floor so that two empty outputs cannot match.
    EXPECT_GT(theirs.output.size(), 40000u);
    EXPECT_EQ(theirs.output, parts.output);
  }
}

}  // namespace
}  // namespace hz::rar
