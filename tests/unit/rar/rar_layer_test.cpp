// The RAR layer's own rules: volume names and missing volumes, damaged
// headers, the refusals (solid RAR 4, what libarchive cannot take), what
// extraction does with the target, cancel, and the failure conversion.
#include <archive.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "codec/crc32.h"
#include "rar/rar_archive.h"
#include "rar/rar_blake2sp.h"
#include "rar/rar_blocks.h"
#include "rar/rar_decoder.h"
#include "rar/rar_volumes.h"
#include "test_support.h"

namespace hz::rar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path fixture(const std::string& name) { return test::fixtures_dir() / "rar" / name; }

// Each test of a data operation: the code it answered, 0 for success.
template <class T>
int code_of(const RarResult<T>& r) {
  return r ? 0 : r.error().code;
}

// Walks the archive, testing every entry: (name, code) pairs.
std::vector<std::pair<std::string, int>> test_all(const fs::path& path) {
  std::vector<std::pair<std::string, int>> out;
  auto arc = RarArchive::open(path, RarOpenMode::Process, std::nullopt);
  if (!arc) return {{"(open)", arc.error().code}};
  for (;;) {
    auto h = arc->read_header();
    if (!h) out.push_back({"(header)", h.error().code});
    if (!h || !*h) return out;
    out.push_back({(*h)->name, code_of(arc->test())});
  }
}

using Outcome = std::vector<std::pair<std::string, int>>;

TEST(RarVolumes, NextAndFirstNames) {
  struct Case {
    const char* name;
    bool new_numbering;
    const char* next;
    const char* first;
  };
  const Case cases[] = {
      {"a.part1.rar", true, "a.part2.rar", "a.part1.rar"},
      {"a.part09.rar", true, "a.part10.rar", "a.part01.rar"},
      {"a.part99.rar", true, "a.part100.rar", "a.part01.rar"},
      {"a.rar", false, "a.r00", ""},
      {"a.r00", false, "a.r01", "a.rar"},
      {"a.r99", false, "a.s00", "a.rar"},
      {"A.RAR", false, "A.R00", ""},
      {"x.part3.RAR", true, "x.part4.RAR", "x.part1.RAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_volume_name(fs::path("/d") / c.name, c.new_numbering), fs::path("/d") / c.next);
    auto first = first_volume_name(fs::path("/d") / c.name, c.new_numbering);
    EXPECT_EQ(first ? first->filename().string() : "", c.first);
  }
}

// Copies the named fixtures into dir, leaving the others out.
void copy_fixtures(const fs::path& dir, const std::vector<std::string>& names) {
  for (const auto& n : names) fs::copy_file(fixture(n), dir / n);
}

TEST(RarVolumes, MissingVolumeFailsTheEntryThatRunsIntoIt) {
  TempDir dir;
  const std::string r4 = "test_rar_multivolume_multiple_files.part";
  const std::string r5 = "test_read_format_rar5_multiarchive_solid.part0";
  {
    fs::path d = dir / "rar4";
    fs::create_directory(d);
    copy_fixtures(d, {r4 + "1.rar", r4 + "2.rar", r4 + "3.rar", r4 + "5.rar", r4 + "6.rar"});
    EXPECT_EQ(test_all(d / (r4 + "1.rar")),
              (Outcome{{"LibarchiveAddingTest2.html", 0}, {"LibarchiveAddingTest.html", 15}}));
  }
  {
    fs::path d = dir / "rar5-first-only";
    fs::create_directory(d);
    copy_fixtures(d, {r5 + "1.rar"});
    auto got = test_all(d / (r5 + "1.rar"));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[7], (std::pair<std::string, int>{"test6.bin", 0}));
    EXPECT_EQ(got[8], (std::pair<std::string, int>{"elf-Linux-ARMv7-ls", 15}));
  }
  {
    fs::path d = dir / "rar5-gap";
    fs::create_directory(d);
    copy_fixtures(d, {r5 + "1.rar", r5 + "2.rar", r5 + "4.rar"});
    auto got = test_all(d / (r5 + "1.rar"));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[8].second, 15);
    // The failure converts to the text the user is told about a missing part.
    EXPECT_EQ(rar_error(RarFailure{15, RarStage::Process, {}, false}),
              ArchiveError::other("Could not open next volume"));
  }
  {
    // Opened at a later volume without the first: the entries that start
    // there are listed, but nothing can be decoded.
    fs::path d = dir / "rar4-no-first";
    fs::create_directory(d);
    copy_fixtures(d, {r4 + "2.rar", r4 + "3.rar", r4 + "4.rar", r4 + "5.rar", r4 + "6.rar"});
    EXPECT_EQ(test_all(d / (r4 + "3.rar")), (Outcome{{"LibarchiveAddingTest.html", 15}}));
  }
  {
    // A later volume opens the set from its first volume.
    auto got = test_all(fixture(r4 + "4.rar"));
    EXPECT_EQ(got, (Outcome{{"LibarchiveAddingTest2.html", 0}, {"LibarchiveAddingTest.html", 0}}));
  }
}

std::vector<std::uint8_t> bytes_of(const std::string& name) { return test::read_bytes(fixture(name)); }

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// RAR 4 blocks after the marker: (offset, type) of each, walking sizes.
std::vector<std::pair<std::size_t, int>> rar4_blocks(const std::vector<std::uint8_t>& b) {
  std::vector<std::pair<std::size_t, int>> out;
  std::size_t pos = 7;
  while (pos + 7 <= b.size()) {
    int type = b[pos + 2];
    std::size_t size = le16(b, pos + 5);
    if (type == 0x74 || (le16(b, pos + 3) & 0x8000))
      size += b[pos + 7] | b[pos + 8] << 8 | b[pos + 9] << 16 | std::size_t(b[pos + 10]) << 24;
    out.push_back({pos, type});
    pos += size;
  }
  return out;
}

// Makes the header checksum of the RAR 4 block at `at` right again.
void fix_rar4_crc(std::vector<std::uint8_t>& b, std::size_t at) {
  std::size_t size = le16(b, at + 5);
  std::uint32_t crc = codec::crc32_update(0, std::span(b).subspan(at + 2, size - 2));
  b[at] = static_cast<std::uint8_t>(crc);
  b[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// Sets flag bits of a RAR 4 block and makes its header checksum right again.
void set_rar4_flags(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t bits) {
  std::uint16_t flags = le16(b, at + 3) | bits;
  b[at + 3] = static_cast<std::uint8_t>(flags);
  b[at + 4] = static_cast<std::uint8_t>(flags >> 8);
  fix_rar4_crc(b, at);
}

// Makes the header checksum of the RAR 5 block at `at` right again: CRC-32
// of the size field and the header after it.
void fix_rar5_crc(std::vector<std::uint8_t>& b, std::size_t at) {
  std::size_t pos = at + 4, size = 0;
  for (int shift = 0;; shift += 7) {
    size |= std::size_t(b[pos] & 0x7F) << shift;
    if (!(b[pos++] & 0x80)) break;
  }
  std::uint32_t crc = codec::crc32_update(0, std::span(b).subspan(at + 4, pos - (at + 4) + size));
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

TEST(RarDamage, HeadersThatDoNotHoldTogether) {
  TempDir dir;
  const auto good = bytes_of("test_read_format_rar.rar");
  const auto blocks = rar4_blocks(good);
  ASSERT_GE(blocks.size(), 6u);
  ASSERT_EQ(blocks[0].second, 0x73);
  ASSERT_EQ(blocks[2].second, 0x74);
  const std::size_t second_file = blocks[2].first;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    Outcome want;
  };
  auto flipped = [&](std::size_t at) {
    auto b = good;
    b[at] ^= 0x20;
    return b;
  };
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(second_file + 12));
  std::vector<std::uint8_t> stub = test::random_bytes(3000, 7);
  std::vector<std::uint8_t> rar5_cut = bytes_of("test_read_format_rar5_multiple_files.rar");
  rar5_cut.resize(40);
  const Case cases[] = {
      {"main header byte changed", flipped(blocks[0].first + 3), {{"(open)", 12}}},
      {"second file header name changed", flipped(second_file + 34), {{"test.txt", 0}, {"(header)", 12}}},
      {"cut inside the second file header", cut, {{"test.txt", 0}, {"(header)", 12}}},
      {"no signature", stub, {{"(open)", 13}}},
      {"RAR 5 cut inside the first file header", rar5_cut, {{"(header)", 12}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = dir / ("case" + std::to_string(n++) + ".rar");
    test::write_bytes(p, c.data);
    EXPECT_EQ(test_all(p), c.want);
  }
  EXPECT_EQ(test_all(dir / "missing.rar"), (Outcome{{"(open)", 15}}));
}

// Headers that say what this build cannot decode answer code 14
// (Unsupported) before anything is decoded; data that do not decode answer
// 12. Each case is a fixture with one header field changed and its header
// checksum made right again.
TEST(RarRefusals, WhatTheHeadersSayDecidesUnsupportedOrDamaged) {
  struct Patch {
    std::size_t at;
    std::uint8_t was, now;
  };
  struct Case {
    const char* what;
    const char* fixture;
    std::vector<Patch> patches;
    std::size_t header;  // the block whose checksum is made right
    bool rar5;
    Outcome want;
  };
  // test_read_format_rar.rar: the file header of test.txt is at 0x14 (host
  // OS at +15, unpack version at +24, method at +25).
  // test_read_format_rar5_stored.rar: the main header is at 0x08 (its first
  // extra record's type at 0x12); the file header at 0x17 (file flags at
  // 0x21, compression information as a two-byte number at 0x2b, host OS at
  // 0x2d).
  const std::string r4 = "test_read_format_rar.rar", r5 = "test_read_format_rar5_stored.rar";
  const Outcome r4_rest = {{"testlink", 0}, {"testdir/test.txt", 0}, {"testdir", 0}, {"testemptydir", 0}};
  auto r4_first = [&](int code) {
    Outcome o{{"test.txt", code}};
    o.insert(o.end(), r4_rest.begin(), r4_rest.end());
    return o;
  };
  const Case cases[] = {
      // RAR 4: libarchive reads only stored data of entries it is given.
      {"RAR 4 method 0x36", r4.c_str(), {{0x2d, 0x30, 0x36}}, 0x14, false, r4_first(14)},
      {"RAR 4 RAR 2.x compressed", r4.c_str(), {{0x2d, 0x30, 0x33}}, 0x14, false, r4_first(14)},
      {"RAR 4 unknown host OS",
       r4.c_str(),
       {{0x23, 0x03, 0x09}},
       0x14,
       false,
       {{"test.txt", 12}, {"testlink", 0}, {"testdir/test.txt", 12}, {"testdir", 0}, {"testemptydir", 0}}},
      // RAR 5 file header fields.
      {"RAR 5 method 6", r5.c_str(), {{0x2c, 0x00, 0x06}}, 0x17, true, {{"helloworld.txt", 14}}},
      {"RAR 5 algorithm version 1",
       r5.c_str(),
       {{0x2b, 0x80, 0x81}, {0x2c, 0x00, 0x03}},
       0x17,
       true,
       {{"helloworld.txt", 14}}},
      {"RAR 5 128 MiB dictionary", r5.c_str(), {{0x2c, 0x00, 0x50}}, 0x17, true, {{"helloworld.txt", 14}}},
      {"RAR 5 unknown size", r5.c_str(), {{0x21, 0x04, 0x0C}}, 0x17, true, {{"helloworld.txt", 14}}},
      {"RAR 5 host OS 2", r5.c_str(), {{0x2d, 0x01, 0x02}}, 0x17, true, {{"helloworld.txt", 14}}},
      {"RAR 5 main header extra record 2", r5.c_str(), {{0x12, 0x01, 0x02}}, 0x08, true, {{"helloworld.txt", 14}}},
      // Stored bytes given as compressed ones: damage, not a refusal.
      {"RAR 5 stored data marked method 3", r5.c_str(), {{0x2c, 0x00, 0x03}}, 0x17, true, {{"helloworld.txt", 12}}},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bytes_of(c.fixture);
    for (const auto& p : c.patches) {
      ASSERT_EQ(b[p.at], p.was);
      b[p.at] = p.now;
    }
    if (c.rar5)
      fix_rar5_crc(b, c.header);
    else
      fix_rar4_crc(b, c.header);
    fs::path p = dir / ("case" + std::to_string(n++) + ".rar");
    test::write_bytes(p, b);
    EXPECT_EQ(test_all(p), c.want);
  }
}

TEST(RarRefusals, SolidRar4EntriesAreUnsupported) {
  // test_read_format_rar.rar made solid: the archive flag, and the
  // "continues the previous file" flag on one entry. Its entries are stored
  // with the RAR 2.x version, which only libarchive reads, and libarchive
  // stops at the first solid header: a stored entry after it cannot be
  // reached either.
  struct Case {
    std::size_t solid_entry;
    Outcome want;
  };
  const Case cases[] = {
      {2, {{"test.txt", 0}, {"testlink", 0}, {"testdir/test.txt", 14}, {"testdir", 0}, {"testemptydir", 0}}},
      {0, {{"test.txt", 14}, {"testlink", 0}, {"testdir/test.txt", 14}, {"testdir", 0}, {"testemptydir", 0}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.solid_entry);
    auto b = bytes_of("test_read_format_rar.rar");
    auto blocks = rar4_blocks(b);
    set_rar4_flags(b, blocks[0].first, 0x0008);
    set_rar4_flags(b, blocks[1 + c.solid_entry].first, 0x0010);
    fs::path p = dir / ("solid" + std::to_string(c.solid_entry) + ".rar");
    test::write_bytes(p, b);
    auto arc = RarArchive::open(p, RarOpenMode::List, std::nullopt);
    ASSERT_TRUE(arc);
    EXPECT_TRUE(arc->flags() & kRarArchiveSolid);
    EXPECT_EQ(test_all(p), c.want);
  }
  EXPECT_EQ(rar_error(RarFailure{14, RarStage::Process, {}, false}), ArchiveError::unsupported());
}

TEST(RarRefusals, LibraryFailuresByReturnValueAndErrno) {
  struct Case {
    int status, error_number, want;
  };
  const Case cases[] = {
      {ARCHIVE_FATAL, ENOMEM, 11},  {ARCHIVE_FATAL, EIO, 18},
      {ARCHIVE_FAILED, -1, 14},                                   // ARCHIVE_ERRNO_MISC: the reader gives the entry up
      {ARCHIVE_FATAL, -1, 12},      {ARCHIVE_FATAL, EILSEQ, 12},  // ARCHIVE_ERRNO_FILE_FORMAT
      {ARCHIVE_FATAL, EINVAL, 12},                                // ARCHIVE_ERRNO_PROGRAMMER
      {ARCHIVE_FAILED, EILSEQ, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(code_from_library(c.status, c.error_number), c.want) << c.error_number;
}

TEST(RarNames, PackedUnicodeForm) {
  // Opcode 1 (low byte with the shared high byte 0x30), opcode 0 (one byte),
  // opcode 2 (two bytes), opcode 3 (copy from the plain name).
  const std::string packed = {'\x30', '\x4B', '\x42', 'a', '\xAC', '\x20', '\x00'};
  EXPECT_EQ(decode_rar4_unicode_name("xyzcd", packed), "\u3042a\u20ACcd");
  EXPECT_EQ(decode_rar4_unicode_name("ab", ""), "");
}

TEST(RarChecksums, Blake2spMatchesReferenceValues) {
  struct Case {
    std::size_t n;
    const char* hex;
  };
  const Case cases[] = {
      {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
      {3, "8eb24ffc24eb938e92845060890ef88de9cea9d498d1c5fd082dc9dc60abdaf3"},
      {64, "e375bba69fb1c84c7f202f06e71090695f81786b7413da0cd0126e15a0f80181"},
      {512, "201135254f94f0cf5307da6ae28daf819258fd08df8249684ffbbded6c23e0e5"},
      {513, "4524c7cfa3a7cde180691ba1a3c0d4b9fc20ced214f27e65f5c76dbb0ff44c91"},
      {5000, "797108ac66f04cf7f19cb474888ebdc6d60b2e5d34097bee42b6993e96518839"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.n);
    for (std::size_t i = 0; i < c.n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(100000)}) {
      Blake2sp h;
      for (std::size_t at = 0; at < data.size(); at += piece)
        h.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
      auto d = h.finish();
      std::string hex;
      for (auto x : d) {
        static const char* digits = "0123456789abcdef";
        hex += digits[x >> 4];
        hex += digits[x & 15];
      }
      EXPECT_EQ(hex, c.hex) << c.n << " bytes in pieces of " << piece;
    }
  }
}

// Opens a fixture for processing and moves to its entry number `index`.
RarArchive at_entry(const std::string& name, int index, RarOpenMode mode = RarOpenMode::Process) {
  auto arc = RarArchive::open(fixture(name), mode, std::nullopt);
  EXPECT_TRUE(arc);
  for (int i = 0; i <= index; ++i) {
    auto h = arc->read_header();
    EXPECT_TRUE(h && *h);
  }
  return std::move(*arc);
}

TEST(RarExtract, ReplacesTheTargetWithoutFollowingALink) {
  TempDir dir;
  fs::path outside = dir / "outside.txt";
  test::write_text(outside, "keep me");
  fs::path target = dir / "t.txt";
  fs::create_symlink(outside, target);
  auto arc = at_entry("test_read_format_rar.rar", 0);
  ASSERT_TRUE(arc.extract_to(target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(test::read_text(target), "test text document\r\n");
  EXPECT_EQ(test::read_text(outside), "keep me");

  test::write_text(target, "an older and longer file than the entry");
  auto again = at_entry("test_read_format_rar.rar", 0);
  ASSERT_TRUE(again.extract_to(target));
  EXPECT_EQ(test::read_text(target), "test text document\r\n");

  fs::create_directory(dir / "a-folder");
  auto onto_dir = at_entry("test_read_format_rar.rar", 0);
  EXPECT_EQ(code_of(onto_dir.extract_to(dir / "a-folder")), 16);
  auto no_parent = at_entry("test_read_format_rar.rar", 0);
  EXPECT_EQ(code_of(no_parent.extract_to(dir / "no" / "such" / "t.txt")), 16);
}

TEST(RarExtract, LinksBecomePlainFilesAndHardLinksCopyTheirTarget) {
  TempDir dir;
  auto rar4 = at_entry("test_read_format_rar.rar", 1);  // testlink -> test.txt
  ASSERT_TRUE(rar4.extract_to(dir / "link4"));
  EXPECT_EQ(test::read_text(dir / "link4"), "test.txt");
  EXPECT_FALSE(fs::is_symlink(dir / "link4"));

  auto arc = at_entry("test_read_format_rar5_unicode.rar", 0);
  ASSERT_TRUE(arc.extract_to(dir / "first"));
  ASSERT_TRUE(arc.read_header());  // the hard link to the first entry
  ASSERT_TRUE(arc.extract_to(dir / "hard"));
  EXPECT_EQ(test::read_bytes(dir / "hard"), test::read_bytes(dir / "first"));
  ASSERT_TRUE(arc.read_header());  // the symbolic link
  ASSERT_TRUE(arc.extract_to(dir / "soft"));
  EXPECT_EQ(test::read_text(dir / "soft"), "👋🌎.txt");

  // A hard link whose target was not extracted by this handle has no source.
  auto lone = at_entry("test_read_format_rar5_unicode.rar", 1);
  EXPECT_EQ(lone.extract_to(dir / "lone").error(), (RarFailure{23, RarStage::Process, {}, false}));
  EXPECT_FALSE(fs::exists(dir / "lone"));
  auto mem = at_entry("test_read_format_rar5_unicode.rar", 1);
  EXPECT_EQ(code_of(mem.read_to_memory()), 23);
}

TEST(RarCalls, OrderAndModeRules) {
  // List mode decodes nothing; one data operation per header.
  auto listed = at_entry("test_read_format_rar5_stored.rar", 0, RarOpenMode::List);
  EXPECT_EQ(code_of(listed.test()), 21);
  auto twice = at_entry("test_read_format_rar5_stored.rar", 0);
  EXPECT_TRUE(twice.test());
  EXPECT_EQ(code_of(twice.test()), 21);
  // read_header moves past an entry that was neither skipped nor processed,
  // also in a solid archive, and the next entry still decodes.
  auto solid = at_entry("test_read_format_rar5_solid.rar", 3);
  auto data = solid.read_to_memory();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 4096u);
  solid.close();
  EXPECT_EQ(code_of(solid.read_header()), 21);
}

TEST(RarCalls, CancelStopsADecodeAndConvertsToCancelled) {
  Progress progress;
  progress.cancel = true;
  auto arc = at_entry("test_read_format_rar5_multiple_files.rar", 0);
  auto r = arc.test(&progress);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(rar_error(r.error()), ArchiveError::cancelled());
}

TEST(RarCalls, FailuresConvertToTheEngineErrors) {
  struct Case {
    RarFailure f;
    ArchiveError want;
  };
  const Case cases[] = {
      {{12, RarStage::Process, {}, false}, ArchiveError::corrupt("File CRC error")},
      {{12, RarStage::ReadHeader, {}, false}, ArchiveError::corrupt("File header damaged")},
      {{12, RarStage::Open, {}, false}, ArchiveError::corrupt("Archive header damaged")},
      {{13, RarStage::Open, {}, false}, ArchiveError::corrupt("Not a RAR archive")},
      {{15, RarStage::Open, {}, false}, ArchiveError::other("Could not open archive")},
      {{16, RarStage::Process, {}, false}, ArchiveError::other("Could not create file")},
      {{22, RarStage::Process, {}, false}, ArchiveError::need_password()},
      {{24, RarStage::Process, {}, false}, ArchiveError::wrong_password()},
      {{14, RarStage::Open, {}, false}, ArchiveError::unsupported()},
      {{21, RarStage::Process, {}, true}, ArchiveError::cancelled()},
  };
  for (const auto& c : cases) EXPECT_EQ(rar_error(c.f), c.want) << c.f.code;
}

}  // namespace
}  // namespace hz::rar
