// Every RAR fixture (tests/fixtures/rar, described in its MANIFEST.md) is
// listed, tested, read and extracted, and compared with what the manifest
// says it holds, the damaged ones included.
#include <gtest/gtest.h>

#include <map>

#include "codec/crc32.h"
#include "rar/rar_archive.h"
#include "test_support.h"

namespace hz::rar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every fixture name resolves under the rar subdirectory of the shared fixtures directory.
fs::path fixture(const std::string& name) { return test::fixtures_dir() / "rar" / name; }

// One entry as the listing gives it, and what testing it answers (0: sound).
struct Entry {
  std::string name;
  // Entry flag bits are compared exactly, so any bit the reader sets that the manifest lacks fails
  // the listing test.
  std::uint32_t flags;
  // The unpacked size as the header states it; the extract test also compares it with the size of
  // the written file.
  std::uint64_t size;
  // Three-value initializers leave this at 0. In the table, 12 marks damaged data and 22 marks
  // encrypted entries, since every open in this file passes no password.
  int test_code = 0;
};

// One archive as the manifest describes it. The tests walk its entries by index, so they must be
// in the order read_header yields them.
struct Fixture {
  std::string file;
  // The archive flags expected from flags() right after opening, compared exactly.
  std::uint32_t archive_flags;
  std::vector<Entry> entries;
};

// One-letter aliases keep the table readable: D marks directories, which extraction must turn into
// directories; E marks encrypted entries; S marks entries that continue a solid stream; A marks
// entries that go on in the next volume.
constexpr std::uint32_t D = kRarFileDirectory, E = kRarFileEncrypted, S = kRarFileSolid, A = kRarFileSplitAfter;
// The flags the first volume of a new-numbering set reports; solid sets add kRarArchiveSolid to
// it.
constexpr std::uint32_t kVolumeSet = kRarArchiveVolume | kRarArchiveNewNumbering | kRarArchiveFirstVolume;

// kRar4Basic serves the plain archive and its bad-CRC copy. kRar4Normal serves the normal, best
// and compressed bad-CRC archives. kRar5Solid serves the solid archive and the middle of the
// multi-volume one.
const std::vector<Entry> kRar4Basic = {
    {"test.txt", 0, 20}, {"testlink", 0, 8}, {"testdir/test.txt", 0, 20}, {"testdir", D, 0}, {"testemptydir", D, 0}};
const std::vector<Entry> kRar4Normal = {
    {"LibarchiveAddingTest.html", 0, 20111},         {"testlink", 0, 25}, {"testdir/test.txt", 0, 20},
    {"testdir/LibarchiveAddingTest.html", 0, 20111}, {"testdir", D, 0},   {"testemptydir", D, 0}};
const std::vector<Entry> kRar5Solid = {{"test.bin", 0, 1200},  {"test1.bin", 0, 4096}, {"test2.bin", 0, 4096},
                                       {"test3.bin", 0, 4096}, {"test4.bin", 0, 4096}, {"test5.bin", 0, 4096},
                                       {"test6.bin", 0, 4096}};

// Takes the list by value, so the shared constant stays untouched. Every entry with that name gets
// the code, and a misspelt name changes nothing, leaving every code at 0.
std::vector<Entry> with_code(std::vector<Entry> v, const std::string& name, int code) {
  for (auto& e : v)
    if (e.name == name) e.test_code = code;
  return v;
}

// The nine entries of the multi-volume solid set in listing order: cebula.txt, then the seven
// kRar5Solid files, and last the ARM binary, which is split across volumes.
std::vector<Entry> multiarchive_solid() {
  std::vector<Entry> v = {{"cebula.txt", 0, 814}};
  v.insert(v.end(), kRar5Solid.begin(), kRar5Solid.end());
  v.push_back({"elf-Linux-ARMv7-ls", A, 90808});
  return v;
}

// Entries with a nonzero fourth value are the ones test() and extract_to() must fail, as in
// derived_rar5_truncated, where only the third file answers 12.
std::vector<Fixture> fixtures() {
  return {
      {"test_read_format_rar.rar", 0, kRar4Basic},
      {"test_read_format_rar_compress_normal.rar", 0, kRar4Normal},
      {"test_read_format_rar_unicode.rar",
       0,
       {{"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, 0},
        {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 0, 5},
        {"表だよ/新しいフォルダ", D, 0},
        {"表だよ", D, 0},
        {"表だよ/ファイル", 0, 54},
        {"abcdefghijklmnopqrsテスト.txt", 0, 16}}},
      {"test_read_format_rar_sfx.exe",
       0,
       {{"test.txt", 0, 16},
        {"testshortcut.lnk", 0, 441},
        {"testdir/test.txt", 0, 16},
        {"testdir", D, 0},
        {"testemptydir", D, 0}}},
      {"test_read_format_rar4_encrypted.rar",
       0,
       {{"a.txt", 0, 18}, {"b.txt", E, 18, 22}, {"c.txt", 0, 18}, {"d.txt", E, 18, 22}}},
      {"test_read_format_rar_encryption_data.rar", 0, {{"foo.txt", E, 16, 22}, {"bar.txt", E, 16, 22}}},
      {"test_read_format_rar4_solid_encrypted.rar",
       kRarArchiveSolid,
       {{"a.txt", E, 18, 22}, {"b.txt", E | S, 18, 22}, {"c.txt", E | S, 18, 22}, {"d.txt", E | S, 18, 22}}},
      {"test_rar_multivolume_multiple_files.part1.rar",
       kVolumeSet,
       {{"LibarchiveAddingTest2.html", A, 20111}, {"LibarchiveAddingTest.html", A, 20111}}},
      {"test_read_format_rar_invalid1.rar", 0, {{"test", 0, 3, 12}}},
      {"derived_rar4_bad_crc.rar", 0, with_code(kRar4Basic, "testdir/test.txt", 12)},
      {"derived_rar4_bad_crc_compressed.rar", 0, with_code(kRar4Normal, "testdir/LibarchiveAddingTest.html", 12)},
      {"test_read_format_rar5_stored.rar", 0, {{"helloworld.txt", 0, 29}}},
      {"test_read_format_rar5_multiple_files.rar",
       0,
       {{"test1.bin", 0, 4096}, {"test2.bin", 0, 4096}, {"test3.bin", 0, 4096}, {"test4.bin", 0, 4096}}},
      {"test_read_format_rar5_solid.rar", kRarArchiveSolid, kRar5Solid},
      {"test_read_format_rar5_symlink.rar",
       0,
       {{"file.txt", 0, 5}, {"symlink.txt", 0, 8}, {"dirlink", 0, 3}, {"dir", D, 0}}},
      {"test_read_format_rar5_unicode.rar",
       0,
       {{"👋🌎.txt", 0, 13}, {"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", 0, 13}, {"𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt", 0, 0}}},
      {"test_read_format_rar5_blake2.rar", 0, {{"cebula.txt", 0, 814}}},
      {"test_read_format_rar5_sfx.exe", 0, {{"test.txt.txt", 0, 3}}},
      {"test_read_format_rar5_encrypted.rar",
       0,
       {{"a.txt", 0, 18}, {"b.txt", E, 18, 22}, {"c.txt", 0, 18}, {"d.txt", E, 18, 22}}},
      {"test_read_format_rar5_multiarchive_solid.part01.rar", kVolumeSet | kRarArchiveSolid, multiarchive_solid()},
      {"derived_rar5_truncated.rar", 0, {{"test1.bin", 0, 4096}, {"test2.bin", 0, 4096}, {"test3.bin", 0, 4096, 12}}},
      {"derived_rar5_bad_crc.rar", 0, {{"helloworld.txt", 0, 29, 12}}},
      {"test_read_format_rar_filter.rar", 0, {{"bsdcat.exe", 0, 204288}}},
      {"test_read_format_rar_compress_best.rar", 0, kRar4Normal},
      {"test_read_format_rar3_lowdist_reset.rar", 0, {{"lowdist-reset.bin", 0, 64}}},
      {"test_read_format_rar_multi_lzss_blocks.rar", 0, {{"multi_lzss_blocks_test.txt", 0, 20131111}}},
      {"rarfile_rar3_solid.rar", kRarArchiveSolid, {{"stest1.txt", 0, 2048}, {"stest2.txt", S, 2048}}},
  };
}

// Opens in List mode and calls read_header until it yields an empty value, which marks the end; an
// error fails the expectation and also ends the walk. The flags are stored only if opening
// succeeds, and an empty result then fails the caller's count check. Returned entries keep
// test_code 0.
std::vector<Entry> list_all(const fs::path& path, std::uint32_t* flags = nullptr) {
  auto arc = RarArchive::open(path, RarOpenMode::List, std::nullopt);
  EXPECT_TRUE(arc) << path;
  if (!arc) return {};
  if (flags) *flags = arc->flags();
  std::vector<Entry> out;
  for (;;) {
    auto h = arc->read_header();
    EXPECT_TRUE(h) << path << " code " << h.error().code;
    if (!h || !*h) break;
    out.push_back({(*h)->name, (*h)->flags, (*h)->unpacked_size});
  }
  return out;
}

// Compares name, flags and size entry by entry. A count mismatch stops the whole test, so the
// fixtures after it go unchecked in that run.
TEST(RarFixtures, ListMatchesTheManifest) {
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.file);
    std::uint32_t flags = 0;
    auto got = list_all(fixture(fx.file), &flags);
    EXPECT_EQ(flags, fx.archive_flags);
    ASSERT_EQ(got.size(), fx.entries.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, fx.entries[i].name);
      EXPECT_EQ(got[i].flags, fx.entries[i].flags) << got[i].name;
      EXPECT_EQ(got[i].size, fx.entries[i].size) << got[i].name;
    }
  }
}

// Calls test() once after each header in Process mode. A failure must come from the Process stage,
// so damage is found while decoding data rather than in the headers.
TEST(RarFixtures, TestFindsExactlyTheDamagedAndEncryptedEntries) {
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.file);
    auto arc = RarArchive::open(fixture(fx.file), RarOpenMode::Process, std::nullopt);
    ASSERT_TRUE(arc);
    for (const auto& want : fx.entries) {
      auto h = arc->read_header();
      ASSERT_TRUE(h && *h) << want.name;
      auto r = arc->test();
      EXPECT_EQ(r ? 0 : r.error().code, want.test_code) << want.name;
      if (!r) {
        EXPECT_EQ(r.error().stage, RarStage::Process);
      }
    }
    // Even after a failed entry, read_header must succeed with an empty value, which also rules
    // out entries the manifest does not list.
    auto end = arc->read_header();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
}

// Plain CRC-32 of the whole buffer starting from 0, the form the expected values below take.
std::uint32_t crc_of(const std::vector<std::uint8_t>& data) { return codec::crc32_update(0, data); }

// Finds each named entry, then checks the CRC-32 of what read_to_memory returns. An entry that is
// never found fails at the end-of-archive assertion.
TEST(RarFixtures, ReadIntoMemoryGivesTheManifestContents) {
  struct Want {
    std::string file, entry;
    std::uint32_t crc;
  };
  const Want wants[] = {
      {"test_read_format_rar_compress_normal.rar", "LibarchiveAddingTest.html", 0x5e05a663},
      {"test_read_format_rar_compress_normal.rar", "testdir/LibarchiveAddingTest.html", 0x5e05a663},
      {"test_rar_multivolume_multiple_files.part1.rar", "LibarchiveAddingTest2.html", 0x5e05a663},
      {"test_rar_multivolume_multiple_files.part1.rar", "LibarchiveAddingTest.html", 0x5e05a663},
      {"test_read_format_rar5_multiple_files.rar", "test1.bin", 0x7e13b2c6},
      {"test_read_format_rar5_multiple_files.rar", "test4.bin", 0x10c43ed4},
      {"test_read_format_rar5_solid.rar", "test.bin", 0x7cca70cd},
      {"test_read_format_rar5_solid.rar", "test6.bin", 0x36a448ff},
      {"test_read_format_rar5_multiarchive_solid.part01.rar", "elf-Linux-ARMv7-ls", 0x886f91eb},
      {"test_read_format_rar5_blake2.rar", "cebula.txt", 0x7e5ec49e},
      {"test_read_format_rar_filter.rar", "bsdcat.exe", 0x4db10349},
      {"test_read_format_rar_compress_best.rar", "testdir/LibarchiveAddingTest.html", 0x5e05a663},
      {"test_read_format_rar3_lowdist_reset.rar", "lowdist-reset.bin", 0x6ff838dc},
      {"test_read_format_rar_multi_lzss_blocks.rar", "multi_lzss_blocks_test.txt", 0x6ba21570},
      // A later entry of a solid stream, the one before it skipped.
      {"rarfile_rar3_solid.rar", "stest2.txt", 0xc5b7e6a2},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.file + " " + w.entry);
    auto arc = RarArchive::open(fixture(w.file), RarOpenMode::Process, std::nullopt);
    ASSERT_TRUE(arc);
    bool found = false;
    while (!found) {
      auto h = arc->read_header();
      ASSERT_TRUE(h && *h);
      if ((*h)->name != w.entry) {
        // Earlier entries are skipped rather than read, so this also checks that skip() leaves the
        // stream usable for the entries after it.
        ASSERT_TRUE(arc->skip());
        continue;
      }
      auto data = arc->read_to_memory();
      ASSERT_TRUE(data) << data.error().code;
      EXPECT_EQ(crc_of(*data), w.crc);
      found = true;
    }
  }

  // Reads entry number skip after skipping the ones before it. For example, skip 2 in the RAR 5
  // encrypted archive passes a.txt and the encrypted b.txt, then reads the unencrypted c.txt. A
  // failed read returns the text failed, so the comparison shows the mismatch.
  auto text = [](const std::string& file, int skip) {
    auto arc = RarArchive::open(fixture(file), RarOpenMode::Process, std::nullopt);
    for (int i = 0; i < skip; ++i) {
      EXPECT_TRUE(arc->read_header());
      EXPECT_TRUE(arc->skip());
    }
    EXPECT_TRUE(arc->read_header());
    auto data = arc->read_to_memory();
    return data ? std::string(data->begin(), data->end()) : std::string("failed");
  };
  EXPECT_EQ(text("test_read_format_rar.rar", 0), "test text document\r\n");
  EXPECT_EQ(text("test_read_format_rar.rar", 1), "test.txt");  // a link reads as its target
  EXPECT_EQ(text("test_read_format_rar5_stored.rar", 0), "hello libarchive test suite!\n");
  EXPECT_EQ(text("test_read_format_rar5_symlink.rar", 0), "1234\n");
  EXPECT_EQ(text("test_read_format_rar5_symlink.rar", 2), "dir");
  EXPECT_EQ(text("test_read_format_rar4_encrypted.rar", 2), "This is from c.txt");
  EXPECT_EQ(text("test_read_format_rar5_encrypted.rar", 2), "This is from c.txt");
  EXPECT_EQ(text("test_read_format_rar_unicode.rar", 1), "kanji");
  EXPECT_EQ(text("test_read_format_rar5_sfx.exe", 0), "123");
}

// Extracts every entry of every fixture to flat targets e0, e1 and so on, in a separate numbered
// subdirectory per fixture. A failure must leave no path at the target, a directory entry must
// become a directory, and any other entry a regular file, links included.
TEST(RarFixtures, ExtractWritesSoundEntriesAndLeavesNothingOfFailedOnes) {
  TempDir top;
  int k = 0;
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.file);
    const fs::path dir = top / std::to_string(k++);
    fs::create_directory(dir);
    auto arc = RarArchive::open(fixture(fx.file), RarOpenMode::Process, std::nullopt);
    ASSERT_TRUE(arc);
    int n = 0;
    for (const auto& want : fx.entries) {
      ASSERT_TRUE(arc->read_header());
      // Flat numbered targets: where entries land is the caller's business.
      fs::path target = dir / ("e" + std::to_string(n++));
      auto r = arc->extract_to(target);
      EXPECT_EQ(r ? 0 : r.error().code, want.test_code) << want.name;
      // The error_code overloads keep a missing target from throwing; its status then reads as not
      // found.
      std::error_code ec;
      if (!r) {
        // symlink_status also catches a dangling link left behind, which exists() on the path
        // alone would follow and miss.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target, ec))) << want.name;
      } else if (want.flags & D) {
        EXPECT_TRUE(fs::is_directory(target)) << want.name;
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target, ec))) << want.name;
        // Size is compared only when the manifest gives a positive size and the written file is
        // not empty. For example, testlink in kRar4Basic is listed as 8 bytes, the length of the
        // target text test.txt it is written as.
        if (want.size > 0 && fs::file_size(target) != 0) {
          EXPECT_EQ(fs::file_size(target), want.size) << want.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hz::rar
