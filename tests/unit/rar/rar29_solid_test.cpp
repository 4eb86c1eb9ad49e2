// RAR 4 entries that our RAR 2.9 decoder reads: a later entry of a solid
// stream is reachable by any path (test, extract, read after skips), a
// cancel during the entries decoded on the way is a cancel, and damaged
// packed data gives code 12, never a crash or a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "codec/crc32.h"
#include "rar/rar_archive.h"
#include "test_support.h"

namespace hz::rar {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return test::fixtures_dir() / "rar" / name; }

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const fs::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(Rar29Solid, LaterEntryReadsAfterTheOnesBeforeAreSkippedOrUsed) {
  test::TempDir dir;
  // Skip, then extract the second: the first is decoded into nothing.
  auto arc = RarArchive::open(fixture("rarfile_rar3_solid.rar"), RarOpenMode::Process, std::nullopt);
  ASSERT_TRUE(arc);
  EXPECT_TRUE(arc->flags() & kRarArchiveSolid);
  ASSERT_TRUE(arc->read_header());
  ASSERT_TRUE(arc->skip());
  auto h = arc->read_header();
  ASSERT_TRUE(h && *h);
  EXPECT_TRUE((*h)->flags & kRarFileSolid);
  ASSERT_TRUE(arc->extract_to(dir / "stest2.txt"));
  auto data = slurp(dir / "stest2.txt");
  EXPECT_EQ(data.size(), 2048u);
  EXPECT_EQ(codec::crc32_update(0, data), 0xc5b7e6a2u);

  // Test the first, then read the second: the stream goes on from there.
  arc = RarArchive::open(fixture("rarfile_rar3_solid.rar"), RarOpenMode::Process, std::nullopt);
  ASSERT_TRUE(arc);
  ASSERT_TRUE(arc->read_header());
  ASSERT_TRUE(arc->test());
  ASSERT_TRUE(arc->read_header());
  auto second = arc->read_to_memory();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, data);
}

TEST(Rar29Solid, CancelWhileDecodingTheEntriesBefore) {
  auto arc = RarArchive::open(fixture("rarfile_rar3_solid.rar"), RarOpenMode::Process, std::nullopt);
  ASSERT_TRUE(arc);
  ASSERT_TRUE(arc->read_header());
  ASSERT_TRUE(arc->skip());
  ASSERT_TRUE(arc->read_header());
  auto progress = new_progress();
  progress->cancel = true;
  auto r = arc->test(progress.get());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
}

// Every few bytes of the packed data changed in turn: each run ends with
// success or code 12 (a change can also leave data whose CRC still holds
// only by chance, which these small files make unlikely but possible).
TEST(Rar29Solid, DamagedPackedDataIsCode12) {
  test::TempDir dir;
  struct Case {
    const char* file;
    std::size_t from, step;
  };
  const Case cases[] = {{"rarfile_rar3_solid.rar", 20, 1},
                        {"test_read_format_rar_compress_best.rar", 20, 199},
                        {"test_read_format_rar_filter.rar", 20, 1499},
                        {"test_read_format_rar3_lowdist_reset.rar", 20, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto original = slurp(fixture(c.file));
    int failed = 0;
    for (std::size_t at = c.from; at < original.size(); at += c.step) {
      auto bytes = original;
      bytes[at] ^= 0x5A;
      const fs::path p = dir / "damaged.rar";
      spit(p, bytes);
      auto arc = RarArchive::open(p, RarOpenMode::Process, std::nullopt);
      if (!arc) continue;
      for (;;) {
        auto h = arc->read_header();
        if (!h || !*h) break;
        auto r = arc->test();
        if (!r) {
          EXPECT_EQ(r.error().code, 12) << "byte " << at;
          ++failed;
          break;
        }
      }
    }
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace hz::rar
