// An archive of ours whose entries stream (over 4 MiB compressed) keeps
// every entry readable from its local header: the repair recovers them once
// the central directory is gone, and the real tools accept the archive.
//
// The archive is written the way archive creation writes it: a ZipWriter
// over a buffered writer whose inner writer is the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "interop_names.h"
#include "io/buffered.h"
#include "io/file.h"
#include "tools/repair.h"
#include "zip/zip_writer.h"

namespace hz {
namespace {

struct Case {
  const char* label;
  std::uint16_t method;
  bool large_file;
  std::optional<std::string> password;
};

std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + std::size_t(i));
  return v;
}
std::uint64_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return le(b, at, 2); }
std::uint64_t le32(const std::vector<std::uint8_t>& b, std::size_t at) { return le(b, at, 4); }
std::uint64_t le64(const std::vector<std::uint8_t>& b, std::size_t at) { return le(b, at, 8); }

// Writes "small.txt" (held in memory) and "big.bin" (6 MiB of random data,
// streamed) into `path` through a seekable sink.
void write_archive(const fs::path& path, const Case& c, const std::vector<std::uint8_t>& big,
                   const std::vector<std::uint8_t>& small) {
  auto file = FileWriter::create(path);
  ASSERT_TRUE(file);
  FileWriter& raw = **file;
  BufferedWriter out(std::move(*file), 1 << 20);
  zip::ZipWriter zip(out, raw);
  zip::FileOptions opt;
  opt.method = c.method;
  opt.level = c.method == 93 ? 3 : 6;
  opt.large_file = c.large_file;
  opt.password = c.password;
  ASSERT_TRUE(zip.start_file("small.txt", opt));
  ASSERT_TRUE(zip.write(small));
  ASSERT_TRUE(zip.start_file("big.bin", opt));
  for (std::size_t at = 0; at < big.size(); at += 100000) {
    std::size_t n = std::min<std::size_t>(100000, big.size() - at);
    ASSERT_TRUE(zip.write(std::span(big.data() + at, n)));
  }
  ASSERT_TRUE(zip.add_directory("empty"));
  ASSERT_TRUE(zip.finish());
  ASSERT_TRUE(out.flush());
}

TEST(RepairLargeEntry, StreamedEntriesHaveNoDescriptorAndSurviveALostDirectory) {
  const std::vector<Case> cases = {
      {"deflate", 8, false, std::nullopt},
      {"zstd", 93, false, std::nullopt},
      {"zip64", 8, true, std::nullopt},
      {"aes", 8, false, std::string("secret")},
  };
  auto big = test::random_bytes(6 << 20, 7);
  auto small = test::text_bytes(3000, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::path archive = dir / "big.zip";
    write_archive(archive, c, big, small);
    auto whole = test::read_bytes(archive);

    // The streamed entry's header has bit 3 clear and its real sizes.
    const std::string name = "big.bin";
    auto at = std::search(whole.begin(), whole.end(), name.begin(), name.end());
    ASSERT_NE(at, whole.end());
    std::size_t h = std::size_t(at - whole.begin()) - 30;
    EXPECT_EQ(le32(whole, h), 0x04034B50u);
    EXPECT_EQ(le16(whole, h + 6) & 0x08, 0);
    if (c.large_file) {
      EXPECT_EQ(le32(whole, h + 22), 0xFFFFFFFFu);
      EXPECT_EQ(le64(whole, h + 30 + name.size() + 4), big.size());
    } else {
      EXPECT_EQ(le32(whole, h + 22), big.size());
      EXPECT_GT(le32(whole, h + 18), 4u << 20);
    }
    if (!c.password) {
      EXPECT_NE(le32(whole, h + 14), 0u);
    }

    std::string pw = c.password ? " -p" + *c.password : "";
    auto t7 = run("7zz t" + pw + " " + sh_quote(archive.string()));
    EXPECT_EQ(t7.status, 0) << t7.output;
    if (c.method == 8 && !c.password) {
      auto tu = run("unzip -t " + sh_quote(archive.string()));
      EXPECT_EQ(tu.status, 0) << tu.output;
      auto tb = run("bsdtar -tf " + sh_quote(archive.string()));
      EXPECT_EQ(tb.status, 0) << tb.output;
    }

    // Cut the central directory off and rebuild.
    const std::uint8_t central[4] = {0x50, 0x4B, 0x01, 0x02};
    auto cut = std::search(whole.begin(), whole.end(), central, central + 4);
    ASSERT_NE(cut, whole.end());
    test::write_bytes(archive, std::vector<std::uint8_t>(whole.begin(), cut));
    auto report = repair_zip(archive, c.password, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->recovered, 3u);
    EXPECT_TRUE(report->lost.empty());

    auto x = run("7zz x -y" + pw + " -o" + sh_quote((dir / "out").string()) + " " + sh_quote(report->output));
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(test::read_bytes(dir / "out/big.bin") == big);
    EXPECT_TRUE(test::read_bytes(dir / "out/small.txt") == small);
    EXPECT_TRUE(fs::is_directory(dir / "out/empty"));
  }
}

}  // namespace
}  // namespace hz
