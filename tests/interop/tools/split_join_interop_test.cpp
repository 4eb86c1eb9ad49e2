#include <gtest/gtest.h>

#include "interop_names.h"
#include "tools/join.h"
#include "tools/split.h"

namespace hz {
namespace {

// 7zz reads our numbered parts as one split file and writes it back whole.
TEST(SplitInterop, SevenZipJoinsOurParts) {
  if (!test::have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  auto data = test::random_bytes(10 * 1024 + 77);
  test::write_bytes(dir / "blob.bin", data);
  auto parts = split_file(dir / "blob.bin", 4096, new_progress());
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  fs::create_directory(dir / "out");
  auto r = run("7zz x -tsplit -y " + sh_quote("-o" + (dir / "out").string()) + " " +
               sh_quote((dir / "blob.bin.001").string()));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(test::read_bytes(dir / "out" / "blob.bin"), data);
}

// A 7z archive split by us still tests as one archive through 7zz.
TEST(SplitInterop, SevenZipTestsASplitArchive) {
  if (!test::have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  test::write_bytes(dir / "payload.bin", test::random_bytes(20000));
  auto a = run("cd " + sh_quote(dir.path().string()) + " && 7zz a -mx=1 arc.7z payload.bin");
  ASSERT_EQ(a.status, 0) << a.output;
  auto parts = split_file(dir / "arc.7z", 4096, new_progress());
  ASSERT_TRUE(parts);
  fs::rename(dir / "arc.7z", dir / "orig.7z");
  auto t = run("7zz t " + sh_quote((dir / "arc.7z.001").string()));
  EXPECT_EQ(t.status, 0) << t.output;
}

// Parts cut by split(1) with numeric suffixes from 001 join to the original.
TEST(SplitInterop, JoinsPartsCutBySplit) {
  if (!test::have_tool("split")) GTEST_SKIP() << "split missing";
  TempDir dir;
  auto data = test::random_bytes(50000);
  test::write_bytes(dir / "src.bin", data);
  auto r = run("cd " + sh_quote(dir.path().string()) + " && split -b 8192 -a 3 --numeric-suffixes=1 src.bin data.tar.");
  ASSERT_EQ(r.status, 0) << r.output;
  auto out = join_parts(dir / "data.tar.001", new_progress());
  ASSERT_TRUE(out) << error_message(out.error());
  EXPECT_EQ(*out, (dir / "data.tar").string());
  EXPECT_EQ(test::read_bytes(*out), data);
}

}  // namespace
}  // namespace hz
