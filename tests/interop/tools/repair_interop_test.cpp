// Archives rebuilt by the repair are accepted by the real tools.
#include <gtest/gtest.h>

#include <algorithm>

#include "interop_names.h"
#include "tools/repair.h"

namespace hz {
namespace {

// A tree zipped by Info-ZIP and cut just after its last entry: the central
// directory is gone, so the tools cannot open it, and the repair can.
TEST(RepairInterop, RebuiltArchivePassesUnzipAndSevenZip) {
  if (!test::have_tool("zip") || !test::have_tool("unzip")) GTEST_SKIP();
  TempDir dir;
  test::write_bytes(dir / "src/site/index.html", test::text_bytes(20000, 1));
  test::write_bytes(dir / "src/site/img/logo.png", test::random_bytes(9000, 2));
  fs::create_directories(dir / "src/site/empty");
  auto z = run("cd " + sh_quote((dir / "src").string()) + " && zip -q -r ../site.zip site");
  ASSERT_EQ(z.status, 0) << z.output;
  auto whole = test::read_bytes(dir / "site.zip");
  const std::uint8_t central[4] = {0x50, 0x4B, 0x01, 0x02};
  auto cut = std::search(whole.begin(), whole.end(), central, central + 4);
  test::write_bytes(dir / "site.zip", std::vector<std::uint8_t>(whole.begin(), cut));
  EXPECT_NE(run("unzip -t " + sh_quote((dir / "site.zip").string())).status, 0);

  auto report = repair_zip(dir / "site.zip", std::nullopt, new_progress());
  ASSERT_TRUE(report) << error_message(report.error());
  EXPECT_EQ(report->recovered, 5u);
  auto t = run("unzip -t " + sh_quote(report->output));
  EXPECT_EQ(t.status, 0) << t.output;
  auto x = run("unzip -q " + sh_quote(report->output) + " -d " + sh_quote((dir / "out").string()));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(test::read_bytes(dir / "out/site/img/logo.png"), test::read_bytes(dir / "src/site/img/logo.png"));
  EXPECT_TRUE(fs::is_directory(dir / "out/site/empty"));
  auto s = run("7zz t " + sh_quote(report->output));
  EXPECT_EQ(s.status, 0) << s.output;
}

// With a password the copies are AES-256 encrypted; 7-Zip checks them.
TEST(RepairInterop, EncryptedRebuildPassesSevenZip) {
  if (!test::have_tool("7zz")) GTEST_SKIP();
  TempDir dir;
  test::write_bytes(dir / "src/a.txt", test::text_bytes(5000, 3));
  auto z = run("cd " + sh_quote((dir / "src").string()) + " && 7zz a -tzip -ppw -mem=ZipCrypto ../enc.zip a.txt");
  ASSERT_EQ(z.status, 0) << z.output;
  auto report = repair_zip(dir / "enc.zip", std::string("pw"), new_progress());
  ASSERT_TRUE(report) << error_message(report.error());
  auto t = run("7zz t -ppw " + sh_quote(report->output));
  EXPECT_EQ(t.status, 0) << t.output;
  auto l = run("7zz l -slt -ppw " + sh_quote(report->output));
  EXPECT_NE(l.output.find("AES-256"), std::string::npos) << l.output;
}

}  // namespace
}  // namespace hz
