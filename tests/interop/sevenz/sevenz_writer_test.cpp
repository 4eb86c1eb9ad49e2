// Archives from our 7z writer, tested and extracted by 7zz.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "interop_names.h"
#include "io/file.h"
#include "sevenz/archive.h"
#include "sevenz/writer.h"

namespace hz::sevenz {
namespace {

// One file to archive: its stored name and its whole content.
struct Source {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Writes an archive at `path`: the folders as entries without data, then
// each list of sources as one block.
void write_archive(const std::filesystem::path& path, const WriterCoders& coders,
                   const std::vector<std::string>& folders, const std::vector<std::vector<Source>>& blocks) {
  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  // The writer hands back the archive's start once the rest is known; the copy overwrites bytes
  // already in the buffer, so it relies on at least start.size() bytes having been written before
  // the patch.
  auto patch = [&](std::span<const std::uint8_t> start) -> IoResult<void> {
    std::memcpy(bytes.data(), start.data(), start.size());
    return {};
  };
  auto w = SevenZWriter::open(out, patch);
  ASSERT_TRUE(w);
  // Coders are set once, before any entry or block is pushed.
  ASSERT_TRUE((*w)->set_coders(coders));
  // Folders go in first, as entries with no data, a fixed time and an attribute value, in the
  // given order; expect_reader_round_trip expects them back in this same order.
  for (const auto& f : folders) {
    WriterEntry e;
    e.name = f;
    e.is_dir = true;
    e.mtime = filetime_from_unix(1'700'000'000, 0);
    e.attributes = 0x10;
    (*w)->push_entry(e);
  }
  for (const auto& block : blocks) {
    std::vector<BlockItem> items;
    for (const auto& s : block) {
      WriterEntry e;
      e.name = s.name;
      // Every file gets the same fixed time, which the listing check of the round-trip test looks
      // for.
      e.mtime = filetime_from_unix(1'700'000'000, 500);
      items.push_back({e, std::make_unique<MemoryReader>(s.data)});
    }
    // push_block takes the items over, which the check below expects to leave the vector empty.
    auto r = (*w)->push_block(items);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(items.empty());
  }
  // The buffer is complete only after finish, so the file is written from it last.
  ASSERT_TRUE((*w)->finish());
  test::write_bytes(path, bytes);
}

// With no password 7zz gets no -p switch at all; otherwise the password is quoted for the shell.
std::string pw_arg(const WriterCoders& c) { return c.password ? " -p" + test::sh_quote(*c.password) : ""; }

// 7zz t and 7zz x of the archive; every source comes back byte for byte.
void expect_7zz_round_trip(const TempDir& dir, const std::filesystem::path& archive, const WriterCoders& coders,
                           const std::vector<std::string>& folders, const std::vector<std::vector<Source>>& blocks) {
  // 7zz t checks every entry; 7zz x then writes the contents into dir/x so each file can be
  // compared with its source.
  auto t = test::run("7zz t -bd" + pw_arg(coders) + " " + test::sh_quote(archive.string()));
  EXPECT_EQ(t.status, 0) << t.output;
  auto out = dir / "x";
  auto x = test::run("7zz x -bd -y" + pw_arg(coders) + " -o" + test::sh_quote(out.string()) + " " +
                     test::sh_quote(archive.string()));
  ASSERT_EQ(x.status, 0) << x.output;
  for (const auto& f : folders) EXPECT_TRUE(std::filesystem::is_directory(out / f)) << f;
  for (const auto& block : blocks)
    for (const auto& s : block) {
      EXPECT_TRUE(std::filesystem::is_regular_file(out / s.name)) << s.name;
      EXPECT_EQ(test::read_bytes(out / s.name), s.data) << s.name;
    }
}

// Our reader gives back every folder and file, with the same bytes.
void expect_reader_round_trip(const std::filesystem::path& archive, const WriterCoders& coders,
                              const std::vector<std::string>& folders, const std::vector<std::vector<Source>>& blocks) {
  auto file = FileReader::open(archive);
  ASSERT_TRUE(file);
  // An absent password is passed as the empty string.
  auto opened = Archive::open(**file, coders.password.value_or(""));
  ASSERT_TRUE(opened) << opened.error().text();
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> dirs;
  // Folder names are collected in archive order and file bytes by name; a read failure ends the
  // run carrying the entry's name.
  auto ran = opened->run(**file, [&](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
    if (e.is_dir) {
      dirs.push_back(e.name);
      return RunAnswer::Continue;
    }
    auto& bytes = files[e.name];
    auto r = read_to_end(data, bytes);
    if (!r) return unexpected(SevenZError::io_failure(r.error(), e.name));
    return RunAnswer::Continue;
  });
  ASSERT_TRUE(ran) << ran.error().text();
  // Folders must come back in exactly the order they were pushed.
  EXPECT_EQ(dirs, folders);
  std::size_t count = 0;
  for (const auto& block : blocks)
    for (const auto& s : block) {
      ++count;
      EXPECT_EQ(files[s.name], s.data) << s.name;
    }
  // Comparing the number of sources with the distinct names read makes extra files in the archive
  // fail.
  EXPECT_EQ(files.size(), count);
}

std::string listing(const std::filesystem::path& archive, const std::string& extra = "") {
  // -slt gives the technical listing with one "Key = value" line per property, which the tests
  // search for fixed strings.
  return test::run("7zz l -slt -bd" + extra + " " + test::sh_quote(archive.string())).output;
}

class SevenZWriterInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("7zz")) GTEST_SKIP() << "7zz not installed";
  }
  TempDir dir;
};

TEST_F(SevenZWriterInterop, RoundTripsThroughSevenZipInEveryCoderSetting) {
  const std::vector<std::string> folders = {"docs", "docs/empty"};
  const std::vector<std::vector<Source>> blocks = {
      {{"docs/a.txt", test::text_bytes(70'000, 1)}, {"docs/zero.bin", {}}, {"b.bin", test::random_bytes(5000, 2)}},
      {{"c.txt", test::text_bytes(10, 3)}},
      {{"only-empty", {}}},  // a block of empty files writes no folder
      {{"d.txt", test::text_bytes(3'000'000, 4)}, {"e.bin", test::random_bytes(1'500'000, 5)}},
  };
  struct Case {
    const char* label;
    WriterCoders coders;
  };
  // Each WriterCoders holds the LZMA2 settings, the password and whether names are hidden; the
  // second and fourth cases also split data into 1 MiB chunks across several workers.
  const Case cases[] = {
      {"lzma2", {{.preset = 1, .workers = 1}, std::nullopt, false}},
      {"lzma2 pieces on 4 workers", {{.preset = 5, .workers = 4, .chunk = 1 << 20}, std::nullopt, false}},
      {"aes", {{.preset = 1, .workers = 1}, "pässwörd", false}},
      {"aes with hidden names", {{.preset = 3, .workers = 3, .chunk = 1 << 20}, "secret", true}},
      {"empty password is none", {{.preset = 1, .workers = 1}, "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir d;
    auto archive = d / "a.7z";
    write_archive(archive, c.coders, folders, blocks);
    expect_7zz_round_trip(d, archive, c.coders, folders, blocks);
    expect_reader_round_trip(archive, c.coders, folders, blocks);
    std::string slt = listing(archive, pw_arg(c.coders));
    // An empty password counts as none, so 7zAES must appear only when the password has
    // characters.
    bool aes = c.coders.password && !c.coders.password->empty();
    EXPECT_EQ(slt.find("7zAES") != std::string::npos, aes) << slt;
    EXPECT_NE(slt.find("LZMA2"), std::string::npos) << slt;
    // Four lists of sources but three blocks, since the list holding only an empty file writes
    // none.
    EXPECT_NE(slt.find("Blocks = 3"), std::string::npos) << slt;
    // An empty file inside a block with data still lists with size 0.
    EXPECT_NE(slt.find("Path = docs/zero.bin\nSize = 0\n"), std::string::npos) << slt;
    EXPECT_NE(slt.find("Modified = 2023-11-14 22:13:20"), std::string::npos) << slt;
  }
}

TEST_F(SevenZWriterInterop, HiddenNamesNeedThePassword) {
  auto archive = dir / "h.7z";
  WriterCoders coders{{.preset = 1, .workers = 1}, "pw", true};
  write_archive(archive, coders, {"secret-folder"}, {{{"secret-name.txt", test::text_bytes(100)}}});
  // Standard input from /dev/null leaves 7zz no way to answer a password prompt, so the listing
  // fails and must not show the hidden name.
  auto without = test::run("7zz l -bd " + test::sh_quote(archive.string()) + " </dev/null");
  EXPECT_NE(without.status, 0);
  EXPECT_EQ(without.output.find("secret-name"), std::string::npos) << without.output;
  EXPECT_NE(listing(archive, " -ppw").find("Path = secret-name.txt"), std::string::npos);
  // Our reader asks for the password before it can list anything.
  auto file = FileReader::open(archive);
  ASSERT_TRUE(file);
  auto opened = Archive::open(**file, "");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, SevenZErrorKind::PasswordRequired);
  // Without hidden names the list is open, the data still needs the password.
  auto open_names = dir / "o.7z";
  // Same password but names left open: the listing works without it, while testing with a wrong
  // password fails.
  write_archive(open_names, {{.preset = 1, .workers = 1}, "pw", false}, {}, {{{"visible.txt", test::text_bytes(100)}}});
  auto l = test::run("7zz l -bd " + test::sh_quote(open_names.string()) + " </dev/null");
  EXPECT_NE(l.output.find("visible.txt"), std::string::npos) << l.output;
  EXPECT_NE(test::run("7zz t -bd -pwrong " + test::sh_quote(open_names.string())).status, 0);
}

TEST_F(SevenZWriterInterop, ArchivesWithoutFilesOpen) {
  auto only_folders = dir / "f.7z";
  // Default WriterCoders and no blocks: the archive holds only folder entries.
  write_archive(only_folders, {}, {"a", "a/b"}, {});
  expect_7zz_round_trip(dir, only_folders, {}, {"a", "a/b"}, {});
  expect_reader_round_trip(only_folders, {}, {"a", "a/b"}, {});
  auto empty = dir / "e.7z";
  write_archive(empty, {}, {}, {});
  // An archive with neither folders nor files still has this fixed size and passes 7zz t.
  EXPECT_EQ(std::filesystem::file_size(empty), 32u);
  EXPECT_EQ(test::run("7zz t -bd " + test::sh_quote(empty.string())).status, 0);
  expect_reader_round_trip(empty, {}, {}, {});
}

TEST_F(SevenZWriterInterop, EntryFromPathKeepsTimesAndMode) {
  auto file = dir / "src.txt";
  test::write_text(file, "hello");
  // touch sets the modified time in UTC and chmod the mode, so entry_from_path has known values to
  // read back.
  ASSERT_EQ(test::run("touch -m -d '2020-02-03 04:05:06 UTC' " + test::sh_quote(file.string()) + " && chmod 0640 " +
                      test::sh_quote(file.string()))
                .status,
            0);
  auto e = entry_from_path(file, "renamed.txt");
  ASSERT_TRUE(e.mtime && e.atime && e.attributes);
  EXPECT_FALSE(e.is_dir);
  // The mtime matches the touched time exactly, with no fraction.
  EXPECT_EQ(*e.mtime, filetime_from_unix(1580702706, 0));
  // The upper 16 bits of attributes hold the Unix mode: 0100640 is the regular-file type with the
  // 0640 set above.
  EXPECT_EQ(*e.attributes >> 16, 0100640u);

  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  auto w = SevenZWriter::open(out, [&](std::span<const std::uint8_t> s) -> IoResult<void> {
    std::memcpy(bytes.data(), s.data(), s.size());
    return {};
  });
  ASSERT_TRUE(w);
  (*w)->push_entry(entry_from_path(dir.path(), "dir", false));
  std::vector<BlockItem> items;
  // The entry built from the file keeps its own times and mode under the new name renamed.txt.
  items.push_back({e, std::make_unique<MemoryReader>(test::read_bytes(file))});
  ASSERT_TRUE((*w)->push_block(items));
  ASSERT_TRUE((*w)->finish());
  auto archive = dir / "m.7z";
  test::write_bytes(archive, bytes);
  auto slt = listing(archive);
  EXPECT_NE(slt.find("Path = renamed.txt"), std::string::npos) << slt;
  EXPECT_NE(slt.find("Modified = 2020-02-03 04:05:06"), std::string::npos) << slt;
  // The 0640 mode shows in 7zz's listing as a permission string; "Attributes = D" below marks the
  // stored folder.
  EXPECT_NE(slt.find("-rw-r-----"), std::string::npos) << slt;
  EXPECT_NE(slt.find("Path = dir\nSize = 0"), std::string::npos) << slt;
  EXPECT_NE(slt.find("Attributes = D"), std::string::npos) << slt;
}

}  // namespace
}  // namespace hz::sevenz
