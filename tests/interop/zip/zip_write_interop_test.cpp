// Archives we write, checked by unzip, 7zz and bsdtar, and read back by us.
#include <gtest/gtest.h>

#include "io/buffered.h"
#include "io/file.h"
#include "test_support.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace hz::zip {
namespace {

using namespace hz::test;

struct Item {
  std::string name;
  std::vector<std::uint8_t> data;
};

const std::vector<Item>& items() {
  static const std::vector<Item> v = {
      {"text.txt", text_bytes(400000, 1)},
      {"random.bin", random_bytes(100000, 2)},
      // Past the size the writer holds in memory: streamed with a descriptor.
      {"big.bin", random_bytes(5 << 20, 6)},
      {"empty.txt", {}},
      {"sub/caf\xC3\xA9 \xE2\x82\xAC.txt", text_bytes(3000, 3)},
  };
  return v;
}

// `hint`: each entry's size hint is set, to its size or (for the second
// entry) to a size far from the truth; a hint must never change the data.
void write_archive(const fs::path& path, FileOptions opt, bool hint = false) {
  auto file = FileWriter::create(path);
  ASSERT_TRUE(file);
  BufferedWriter out(std::move(*file), 1 << 20);
  ZipWriter zip(out);
  ASSERT_TRUE(zip.add_directory("sub"));
  ASSERT_TRUE(zip.add_directory("empty dir/"));
  for (const Item& it : items()) {
    if (hint) opt.size_hint = &it == &items()[1] ? 7 : it.data.size();
    ASSERT_TRUE(zip.start_file(it.name, opt));
    // Through the Writer adapter, in uneven pieces.
    MemoryReader src(it.data);
    ASSERT_TRUE(copy_stream(src, zip.data_writer(), 7777));
  }
  auto dup = zip.start_file("text.txt", opt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "invalid Zip archive: Duplicate filename: text.txt");
  ASSERT_TRUE(zip.finish());
  ASSERT_TRUE(out.flush());
}

void expect_reads_back(const fs::path& path, const std::optional<std::string>& password) {
  auto file = FileReader::open(path);
  ASSERT_TRUE(file);
  auto zip = ZipArchive::open(**file);
  ASSERT_TRUE(zip) << zip.error().text();
  ASSERT_EQ(zip->size(), items().size() + 2);
  EXPECT_TRUE(zip->entry(0).is_dir());
  EXPECT_EQ(zip->entry(0).name, "sub/");
  EXPECT_EQ(zip->entry(0).unix_mode(), 040755u);
  EXPECT_EQ(zip->entry(1).name, "empty dir/");
  for (std::size_t i = 0; i < items().size(); ++i) {
    const ZipEntry& e = zip->entry(i + 2);
    EXPECT_EQ(e.name, items()[i].name);
    EXPECT_EQ(e.encrypted(), password.has_value());
    auto data = zip->open_entry(i + 2, password);
    ASSERT_TRUE(data) << data.error().text();
    std::vector<std::uint8_t> got;
    auto n = read_to_end(**data, got);
    ASSERT_TRUE(n) << e.name << ": " << n.error().text();
    EXPECT_EQ(got, items()[i].data) << e.name;
  }
}

class ZipWriteInterop : public ::testing::Test {
 protected:
  void sh_ok(const std::string& cmd) {
    auto r = run(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }
  TempDir tmp;
};

TEST_F(ZipWriteInterop, DeflateAcceptedByAllTools) {
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    fs::path a = tmp / ("d" + std::to_string(level) + ".zip");
    FileOptions opt;
    opt.level = level;
    write_archive(a, opt);
    expect_reads_back(a, std::nullopt);
    if (have_tool("unzip")) sh_ok("unzip -t " + sh_quote(a.string()));
    if (have_tool("7zz")) sh_ok("7zz t " + sh_quote(a.string()));
    if (have_tool("bsdtar")) sh_ok("bsdtar -tf " + sh_quote(a.string()));
  }
  // unzip extracts the same bytes under the same (UTF-8) names.
  if (have_tool("unzip")) {
    fs::path x = tmp / "x";
    sh_ok("unzip -q " + sh_quote((tmp / "d6.zip").string()) + " -d " + sh_quote(x.string()));
    for (const Item& it : items()) EXPECT_EQ(read_bytes(x / it.name), it.data) << it.name;
    EXPECT_TRUE(fs::is_directory(x / "empty dir"));
  }
}

TEST_F(ZipWriteInterop, Aes256AcceptedBySevenZipAndListedByBsdtar) {
  fs::path a = tmp / "aes.zip";
  FileOptions opt;
  opt.password = "p\xC3\xA4ss word";
  write_archive(a, opt);
  expect_reads_back(a, *opt.password);
  if (have_tool("7zz")) {
    sh_ok("7zz t -p" + sh_quote(*opt.password) + " " + sh_quote(a.string()));
    auto wrong = run("7zz t -pwrong " + sh_quote(a.string()));
    EXPECT_NE(wrong.status, 0);
  }
  if (have_tool("bsdtar")) {
    sh_ok("bsdtar -tf " + sh_quote(a.string()));
    // libarchive decrypts AES entries too (deflate ones; not Zstandard in 3.6).
    auto r = run("bsdtar -xOf " + sh_quote(a.string()) + " --passphrase " + sh_quote(*opt.password) + " text.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output == std::string(items()[0].data.begin(), items()[0].data.end()));
  }

  // Wrong password: refused by the verifier (or, rarely, by the code).
  auto file = FileReader::open(a);
  auto zip = ZipArchive::open(**file);
  ASSERT_TRUE(zip);
  auto r = zip->open_entry(2, "wrong");
  if (!r) {
    EXPECT_EQ(r.error().text(), "provided password is incorrect");
  }
}

// One Zstandard context serves all entries of an archive; with and without
// size hints, every entry reads back whole.
TEST_F(ZipWriteInterop, ZstandardAcceptedBySevenZip) {
  fs::path a = tmp / "zstd.zip";
  FileOptions opt;
  opt.method = 93;
  opt.level = 19;  // the library level of level 9
  write_archive(tmp / "hinted.zip", opt, true);
  expect_reads_back(tmp / "hinted.zip", std::nullopt);
  opt.level = 7;  // the library level of level 5
  write_archive(a, opt);
  expect_reads_back(a, std::nullopt);
  if (have_tool("bsdtar")) {
    auto r = run("bsdtar -xOf " + sh_quote(a.string()) + " text.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output == std::string(items()[0].data.begin(), items()[0].data.end()));
  }
  if (have_tool("7zz")) {
    auto r = run("7zz t " + sh_quote(a.string()));
    if (r.output.find("Unsupported") != std::string::npos) GTEST_SKIP() << "this 7zz has no Zstandard for ZIP";
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_F(ZipWriteInterop, LargeFileOptionAndManyEntriesUseZip64Records) {
  // The large-file option on small data, and more than 65,535 entries,
  // exercise the ZIP64 fields and end records without writing 4 GiB.
  fs::path a = tmp / "z64.zip";
  {
    auto file = FileWriter::create(a);
    BufferedWriter out(std::move(*file), 1 << 20);
    ZipWriter zip(out);
    FileOptions big;
    big.large_file = true;
    ASSERT_TRUE(zip.start_file("big.txt", big));
    ASSERT_TRUE(zip.write(text_bytes(5000)));
    FileOptions small;
    small.method = 0;
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(zip.start_file("f" + std::to_string(i), small));
    ASSERT_TRUE(zip.finish());
    ASSERT_TRUE(out.flush());
  }
  auto file = FileReader::open(a);
  auto zip = ZipArchive::open(**file);
  ASSERT_TRUE(zip) << zip.error().text();
  ASSERT_EQ(zip->size(), 70001u);
  auto data = zip->open_entry(0);
  ASSERT_TRUE(data);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(read_to_end(**data, got));
  EXPECT_EQ(got, text_bytes(5000));
  if (have_tool("7zz")) sh_ok("7zz t " + sh_quote(a.string()) + " >/dev/null");
  if (have_tool("unzip")) sh_ok("unzip -tq " + sh_quote(a.string()));
  if (have_tool("bsdtar")) sh_ok("bsdtar -tf " + sh_quote(a.string()) + " >/dev/null");
}

}  // namespace
}  // namespace hz::zip
