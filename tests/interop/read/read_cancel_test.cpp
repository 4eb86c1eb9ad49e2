// A cancel set while a long extraction or test is reading ends it with
// Cancelled, never with a failure list or a damaged-entry record.
#include <gtest/gtest.h>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

// A progress record that raises its own cancel flag once half the archive
// has been read: the cancel lands inside the operation, whatever the load.
ProgressRef cancelled_halfway(const fs::path& archive) {
  auto progress = new_progress();
  progress->cancel_at_done = fs::file_size(archive) / 2;
  return progress;
}

TEST(ReadCancel, DuringExtractionAndTest) {
  test::TempDir t;
  // Incompressible data, so that half the archive is half the entries' data.
  for (int i = 0; i < 2; ++i)
    test::write_bytes(t / "src" / ("big" + std::to_string(i)), test::random_bytes(2u << 20, 100 + i));
  // "@" stands for the archive's path.
  const std::pair<const char*, const char*> makers[] = {
      {"big.zip", "zip -qr -1 @ big0 big1"}, {"big.7z", "7zz a -bd -mx=1 @ big0 big1 >/dev/null"},
      {"big.tar.gz", "tar czf @ big0 big1"}, {"big.tar.zst", "tar --zstd -cf @ big0 big1"},
      {"big.tar", "tar cf @ big0 big1"},     {"big.gz", "cat big0 big1 | gzip -1 > @"},
  };
  for (const auto& [name, command] : makers) {
    SCOPED_TRACE(name);
    fs::path archive = t / name;
    std::string line = command;
    line.replace(line.find('@'), 1, sh_quote(archive.string()));
    ASSERT_EQ(run("cd " + sh_quote((t / "src").string()) + " && " + line).status, 0);
    for (bool keep_going : {false, true}) {
      auto progress = cancelled_halfway(archive);
      ExtractOptions o;
      o.keep_going = keep_going;
      auto r = extract_archive(archive, t / "out", o, progress);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ArchiveError::cancelled());
      EXPECT_LT(progress->done.load(), progress->total.load());
    }
    auto progress = cancelled_halfway(archive);
    auto r = test_archive(archive, std::nullopt, progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ArchiveError::cancelled());
    fs::remove_all(t / "out");
  }
}

}  // namespace
}  // namespace hz
