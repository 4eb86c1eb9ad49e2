// Archives written by 7zz from a small tree, read back entry by entry.
#include <gtest/gtest.h>

#include <map>

#include "concat.h"
#include "io/file.h"
#include "io/progress.h"
#include "sevenz/archive.h"
#include "sevenz/coders.h"
#include "test_support.h"

namespace hz::sevenz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Read {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<std::string, bool> dirs;
};

class SevenZipInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
    fs::path out = dir_->path() / name;
    auto r = test::run("cd " + test::sh_quote(tree().string()) + " && 7zz a -bd -y " + switches + " " +
                       test::sh_quote(out.string()) + " .");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  static Read read_all(SeekableReader& input, const Archive& a) {
    Read got;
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
    EXPECT_TRUE(run) << run.error().text();
    return got;
  }

  // Every file and folder of the tree, with the same bytes.
  static void expect_tree(const Read& got) {
    std::size_t files = 0, dirs = 0;
    for (const auto& item : fs::recursive_directory_iterator(tree())) {
      std::string rel = fs::relative(item.path(), tree()).generic_string();
      if (item.is_directory()) {
        ++dirs;
        EXPECT_TRUE(got.dirs.count(rel)) << rel;
      } else {
        ++files;
        auto it = got.files.find(rel);
        ASSERT_NE(it, got.files.end()) << rel;
        EXPECT_TRUE(it->second == test::read_bytes(item.path())) << rel;
      }
    }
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
      for (const auto& f : a->folders())
        for (const auto& coder : f.coders) seen |= method_name(coder.method) == c.method;
      EXPECT_TRUE(seen);
      expect_tree(read_all(*file, *a));
    }
  }
}

}  // namespace
}  // namespace hz::sevenz
