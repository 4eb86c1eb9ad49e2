// 7z archives we create, checked by 7zz and read back by our own reader.
#include <gtest/gtest.h>

#include "interop_names.h"
#include "io/file.h"
#include "sevenz/archive.h"
#include "tree_fixture.h"
#include "write/create_archive.h"

namespace hz {
namespace {

// Each case builds t.7z from the same tree, has 7zz test and extract it, then reads every file
// back through our own reader with the same password; the archive is deleted at the end so the
// next case starts from nothing.
TEST(CreateInterop, SevenZ) {
  struct Case {
    const char* what;
    std::optional<std::string> password;
    bool encrypt_names;
  };
  const Case cases[] = {
      {"plain", std::nullopt, false},
      {"AES", "s3cret pw", false},
      {"AES with names hidden", "s3cret pw", true},
  };
  TempDir dir;
  auto tree = make_tree(dir / "tree");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dest = dir / "t.7z";
    auto o = options(ArchiveFormat::SevenZ, c.password);
    o.encrypt_names = c.encrypt_names;
    auto r = create_archive({dir / "tree"}, dest, o, new_progress());
    ASSERT_TRUE(r) << error_message(r.error());
    // The whole "-p<password>" is quoted as one word because the password holds a space; in the
    // plain case pw stays empty, so no -p reaches 7zz.
    std::string pw = c.password ? " " + sh_quote("-p" + *c.password) : "";
    auto t = run("7zz t" + pw + " " + sh_quote(dest.string()));
    EXPECT_EQ(t.status, 0) << t.output;
    // Clearing out keeps files from an earlier case from satisfying expect_extracted_tree.
    fs::remove_all(dir / "out");
    auto x = run("7zz x -y" + pw + " " + sh_quote("-o" + (dir / "out").string()) + " " + sh_quote(dest.string()));
    ASSERT_EQ(x.status, 0) << x.output;
    expect_extracted_tree(dir / "out", tree);
    if (c.encrypt_names) {
      // Only checked when names are hidden: with the header encrypted, a listing given an empty -p
      // must fail.
      auto l = run("7zz l -p " + sh_quote(dest.string()));
      EXPECT_NE(l.status, 0) << "names must not be listed without the password";
    }
    auto file = FileReader::open(dest);
    ASSERT_TRUE(file);
    // value_or("") gives the plain case an empty password.
    auto archive = sevenz::Archive::open(**file, c.password.value_or(""));
    ASSERT_TRUE(archive);
    for (const auto& [name, data] : tree) {
      auto back = archive->read_entry_data(**file, name);
      ASSERT_TRUE(back) << name;
      EXPECT_EQ(*back, data) << name;
    }
    fs::remove(dest);
  }
}

TEST(CreateInterop, EmptySevenZ) {
  TempDir dir;
  // Even with no inputs at all, the archive written must be one 7zz accepts.
  ASSERT_TRUE(create_archive({}, dir / "e.7z", options(ArchiveFormat::SevenZ), new_progress()));
  auto t = run("7zz t " + sh_quote((dir / "e.7z").string()));
  EXPECT_EQ(t.status, 0) << t.output;
}

}  // namespace
}  // namespace hz
