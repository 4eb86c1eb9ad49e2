// Archives written by 7zz from a small tree, read back entry by entry.
#include <gtest/gtest.h>

#include <map>

#include "concat.h"
#include "interop_names.h"
#include "io/file.h"
#include "io/progress.h"
#include "records.h"
#include "sevenz/archive.h"
#include "sevenz/coders.h"

namespace hz::sevenz {
namespace {

// Output of one run: file bytes and folder names, each keyed by the entry name as the archive
// stores it, so expect_tree can look them up by relative path.
struct Read {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<std::string, bool> dirs;
};

// One temporary tree is shared by every test of the suite; each test builds the archives it needs
// from that tree with make, then compares what the reader returns against the files on disk.
class SevenZipInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without 7zz nothing is built and dir_ stays null, which SetUp turns into a skip of every
    // test.
    if (!test::have_tool("7zz")) return;
    dir_ = new TempDir();
    fs::path t = tree();
    fs::create_directories(t / "sub" / "deeper");
    fs::create_directories(t / "emptydir");
    auto text = test::text_bytes(200 * 1024, 7);
    test::write_bytes(t / "a.txt", text);
    test::write_bytes(t / "sub" / "b.bin", test::random_bytes(70 * 1024, 3));
    test::write_bytes(t / "sub" / "deeper" / "c.txt", test::text_bytes(5000, 9));
    test::write_bytes(t / "empty.txt", {});
    test::write_text(t / "\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9F\x98\x80.txt", "non-ASCII name\n");
    // A copy of a native executable joins the text and random files in the tree.
    fs::copy_file("/usr/bin/ls", t / "prog.elf");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "7zz is not installed";
  }

  static fs::path tree() { return dir_->path() / "tree"; }

  // 7zz a with the given switches, run inside the tree; answers the archive path.
  static fs::path make(const std::string& name, const std::string& switches) {
    // The archive sits beside the tree, not inside it, so a later archive never packs an earlier
    // one when 7zz adds ".".
    fs::path out = dir_->path() / name;
    auto r = test::run("cd " + test::sh_quote(tree().string()) + " && 7zz a -bd -y " + switches + " " +
                       test::sh_quote(out.string()) + " .");
    // EXPECT rather than ASSERT because this function returns a path; a failed 7zz shows here, and
    // the open that follows then fails.
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  static Read read_all(SeekableReader& input, const Archive& a) {
    Read got;
    // The callback gets each entry in archive order; returning an error ends the run, and a read
    // failure is wrapped with the entry's name so the failure text points at the file.
    auto run = a.run(input, [&](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
      if (e.is_dir) {
        got.dirs[e.name] = true;
        return RunAnswer::Continue;
      }
      std::vector<std::uint8_t> bytes;
      auto n = read_to_end(data, bytes);
      if (!n) return unexpected(SevenZError::io_failure(n.error(), e.name));
      got.files[e.name] = std::move(bytes);
      return RunAnswer::Continue;
    });
    // The partial result is returned even when the run failed, so expect_tree still reports which
    // entries are missing.
    EXPECT_TRUE(run) << run.error().text();
    return got;
  }

  // Every file and folder of the tree, with the same bytes.
  static void expect_tree(const Read& got) {
    std::size_t files = 0, dirs = 0;
    for (const auto& item : fs::recursive_directory_iterator(tree())) {
      // generic_string gives forward slashes, matching the separators of the entry names, e.g.
      // "sub/deeper/c.txt".
      std::string rel = fs::relative(item.path(), tree()).generic_string();
      if (item.is_directory()) {
        ++dirs;
        EXPECT_TRUE(got.dirs.count(rel)) << rel;
      } else {
        ++files;
        auto it = got.files.find(rel);
        // ASSERT here returns from expect_tree, so a missing file stops the walk instead of
        // dereferencing end().
        ASSERT_NE(it, got.files.end()) << rel;
        EXPECT_TRUE(it->second == test::read_bytes(item.path())) << rel;
      }
    }
    // Comparing counts as well as lookups makes an extra entry in the archive fail, not just a
    // missing one.
    EXPECT_EQ(got.files.size(), files);
    EXPECT_EQ(got.dirs.size(), dirs);
  }

  static std::unique_ptr<FileReader> open_file(const fs::path& p) {
    auto f = FileReader::open(p);
    EXPECT_TRUE(f);
    return std::move(f).value();
  }

  static TempDir* dir_;
};

TempDir* SevenZipInterop::dir_ = nullptr;

// One 7zz setting: name gives the archive's file name, switches go to 7zz a, and method is a coder
// name that must appear in at least one block.
struct CoderCase {
  const char* name;
  const char* switches;
  const char* method;  // in the coder list of the archive's blocks
};

TEST_F(SevenZipInterop, EveryCoderSolidAndNot) {
  const CoderCase cases[] = {
      {"lzma", "-m0=LZMA -mf=off", "LZMA"},
      {"lzma2", "-m0=LZMA2 -mf=off", "LZMA2"},
      {"ppmd", "-m0=PPMd -mf=off", "PPMD"},
      {"bzip2", "-m0=BZip2 -mf=off", "BZip2"},
      {"deflate", "-m0=Deflate -mf=off", "Deflate"},
      {"deflate64", "-m0=Deflate64 -mf=off", "Deflate64"},
      {"copy", "-m0=Copy -mf=off", "Copy"},
      {"bcj", "-mf=BCJ", "BCJ"},
      {"bcj2", "-mf=BCJ2", "BCJ2"},
      {"arm64", "-mf=ARM64", "ARM64"},
      {"arm", "-mf=ARM", "ARM"},
      {"armt", "-mf=ARMT", "ARMT"},
      {"ppc", "-mf=PPC", "PPC"},
      {"sparc", "-mf=SPARC", "SPARC"},
      {"ia64", "-mf=IA64", "IA64"},
      {"delta", "-mf=Delta:4", "Delta"},
  };
  for (const auto& c : cases) {
    // Each setting is written both solid and non-solid; the -s.7z and -n.7z suffixes keep the two
    // archives apart.
    for (bool solid : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (solid ? " solid" : " non-solid"));
      auto path = make(std::string(c.name) + (solid ? "-s.7z" : "-n.7z"),
                       std::string(c.switches) + (solid ? " -ms=on" : " -ms=off"));
      auto file = open_file(path);
      auto a = Archive::open(*file, "");
      ASSERT_TRUE(a) << a.error().text();
      if (std::string(c.name) != "copy") {  // 7zz stores Copy one file a block
        EXPECT_EQ(a->solid(), solid);
      }
      EXPECT_FALSE(a->uses_aes());
      bool seen = false;
      // seen turns true if any coder of any block carries the expected method name, so other
      // coders in the same archive do not fail the check.
      for (const auto& f : a->folders())
        for (const auto& coder : f.coders) seen |= method_name(coder.method) == c.method;
      EXPECT_TRUE(seen);
      expect_tree(read_all(*file, *a));
    }
  }
}

// Hands out 1 to 3 bytes a read, so that every coder meets its input in
// the smallest pieces.
class Trickle final : public SeekableReader {
 public:
  explicit Trickle(SeekableReader& inner) : inner_(inner) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    // calls_ % 3 cycles through 0, 1, 2, so successive reads ask for 1, 2, 3, 1, 2, 3 … bytes; a
    // smaller buffer still caps the read.
    std::size_t n = std::min<std::size_t>(buf.size(), 1 + (calls_++ % 3));
    return inner_.read(buf.first(n));
  }
  // Seeks pass straight through; only reads are cut down.
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override { return inner_.seek(whence, offset); }

 private:
  SeekableReader& inner_;
  unsigned calls_ = 0;
};

TEST_F(SevenZipInterop, InputInTinyPieces) {
  const char* cases[] = {"-m0=LZMA -mf=off",      "-m0=PPMd -mf=off", "-m0=BZip2 -mf=off", "-m0=Deflate -mf=off",
                         "-m0=Deflate64 -mf=off", "-mf=BCJ2",         "-mf=Delta:4",       "-m0=Copy -mf=off"};
  int i = 0;
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // -pSecret encrypts the data too, so the AES decoder also meets its input in tiny pieces;
    // -ms=on puts the whole tree in one solid block.
    auto path = make("tiny" + std::to_string(i++) + ".7z", std::string(c) + " -ms=on -pSecret");
    auto file = open_file(path);
    Trickle trickle(*file);
    // Opening goes through Trickle as well, so the header parser gets the same tiny reads.
    auto a = Archive::open(trickle, "Secret");
    ASSERT_TRUE(a) << a.error().text();
    expect_tree(read_all(trickle, *a));
  }
}

TEST_F(SevenZipInterop, EncryptedData) {
  // The password holds a non-ASCII letter given as UTF-8 bytes, so opening succeeds only if the
  // reader turns it into the same key 7zz did.
  auto path = make("aes.7z", "-mx=1 -pS\xC3\xA9same");
  auto file = open_file(path);
  // Plain headers: listed without the password.
  auto listed = Archive::open(*file, "");
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->uses_aes());
  EXPECT_FALSE(listed->entries().empty());
  // With the headers in the clear, listing works, but the run itself fails with PasswordRequired
  // even though the callback reads nothing.
  auto run = listed->run(*file, [](const Entry&, Reader&) -> SevenZResult<RunAnswer> { return RunAnswer::Continue; });
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "PasswordRequired");

  auto a = Archive::open(*file, "S\xC3\xA9same");
  ASSERT_TRUE(a);
  expect_tree(read_all(*file, *a));
  // read_entry_data finds a single entry by its slash-separated path and decodes it alone.
  auto one = a->read_entry_data(*file, "sub/deeper/c.txt");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(*one, test::read_bytes(tree() / "sub" / "deeper" / "c.txt"));

  // A wrong password: the data do not decode (or do not match their CRC).
  auto wrong = Archive::open(*file, "wrong");
  ASSERT_TRUE(wrong);
  bool failed = false;
  // Opening with the wrong password succeeds because only the data are encrypted; the failure
  // comes while reading, and password_suspect_failure marks it so error_from_7z maps it to
  // WrongPassword rather than a plain I/O error.
  auto r = wrong->run(*file, [&](const Entry&, Reader& data) -> SevenZResult<RunAnswer> {
    std::vector<std::uint8_t> sink;
    auto n = read_to_end(data, sink);
    if (!n) {
      failed = true;
      return unexpected(password_suspect_failure(n.error()));
    }
    return RunAnswer::Continue;
  });
  EXPECT_TRUE(failed);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_from_7z(r.error()).kind, ArchiveErrorKind::WrongPassword);
}

TEST_F(SevenZipInterop, EncryptedHeaders) {
  // -mhe=on encrypts the headers as well, so nothing can be listed without the password.
  auto path = make("aes-he.7z", "-mhe=on -pSecret");
  auto file = open_file(path);
  auto none = Archive::open(*file, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "PasswordRequired");
  EXPECT_EQ(error_from_7z(none.error()).kind, ArchiveErrorKind::NeedPassword);
  auto wrong = Archive::open(*file, "Secret!");
  ASSERT_FALSE(wrong);
  // At this level a wrong password is only suspected (MaybeBadPassword); error_from_7z turns it
  // into WrongPassword, while a missing one becomes NeedPassword.
  EXPECT_EQ(wrong.error().kind, SevenZErrorKind::MaybeBadPassword) << wrong.error().text();
  EXPECT_EQ(error_from_7z(wrong.error()).kind, ArchiveErrorKind::WrongPassword);
  auto a = Archive::open(*file, "Secret");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(a->uses_aes());
  expect_tree(read_all(*file, *a));
}

TEST_F(SevenZipInterop, EmptyArchive) {
  // 7zz writes no archive without files; one whose only file is deleted is empty.
  fs::path path = dir_->path() / "empty.7z";
  auto r = test::run("cd " + test::sh_quote(tree().string()) + " && 7zz a -bd -y " + test::sh_quote(path.string()) +
                     " a.txt && 7zz d -bd -y " + test::sh_quote(path.string()) + " a.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  auto file = open_file(path);
  auto a = Archive::open(*file, "");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(a->entries().empty());
  EXPECT_TRUE(a->folders().empty());
}

TEST_F(SevenZipInterop, PartSet) {
  // -v50k splits the archive into 50 KB volumes; the .003 check makes sure the set really spans at
  // least three parts.
  auto path = make("parts.7z", "-mx=1 -v50k");
  ASSERT_TRUE(fs::exists(path.string() + ".003"));
  // Opening the first part gives one reader over the whole set, which Archive then reads as if it
  // were a single file.
  auto input = open_archive_input(path.string() + ".001");
  ASSERT_TRUE(input) << input.error().text();
  auto a = Archive::open(*input->reader, "");
  ASSERT_TRUE(a) << a.error().text();
  expect_tree(read_all(*input->reader, *a));
}

TEST_F(SevenZipInterop, OneEntryOfASolidBlock) {
  auto path = make("solid-one.7z", "-ms=on -mx=5 -mf=off");
  auto file = open_file(path);
  auto a = Archive::open(*file, "");
  ASSERT_TRUE(a);
  // Picks from the tree's one solid block: a large text file, a random file in a subfolder, the
  // non-ASCII name and the empty file.
  for (const char* name : {"a.txt", "sub/b.bin", "\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9F\x98\x80.txt", "empty.txt"}) {
    auto one = a->read_entry_data(*file, name);
    ASSERT_TRUE(one) << name << ": " << one.error().text();
    // u8path reads the name as UTF-8, so the non-ASCII file is found on disk.
    EXPECT_EQ(*one, test::read_bytes(tree() / fs::u8path(name))) << name;
  }
}

// Damaged data inside a block: the run reports it, under the entry's name,
// as a failure of a kind the table knows.
TEST_F(SevenZipInterop, DamagedPackedData) {
  auto path = make("damaged.7z", "-ms=on -mx=5 -mf=off");
  auto bytes = test::read_bytes(path);
  // Two separate damages, at byte 40 and a third of the way in; each iteration flips bits in a
  // fresh copy, so only one byte is damaged at a time.
  for (std::size_t at : {std::size_t{40}, bytes.size() / 3}) {
    auto v = bytes;
    v[at] ^= 0x55;
    MemoryReader in(v);
    auto a = Archive::open(in, "");
    // The headers must still open, so the damage shows only while the run decodes.
    ASSERT_TRUE(a);
    auto r = a->run(in, [](const Entry& e, Reader& data) -> SevenZResult<RunAnswer> {
      std::vector<std::uint8_t> sink;
      auto n = read_to_end(data, sink);
      if (!n) return unexpected(SevenZError::io_failure(n.error(), e.name));
      return RunAnswer::Continue;
    });
    ASSERT_FALSE(r) << at;
    // The kind is Io because the callback wraps the read failure with SevenZError::io_failure.
    EXPECT_EQ(r.error().kind, SevenZErrorKind::Io) << r.error().text();
  }
}

}  // namespace
}  // namespace hz::sevenz
