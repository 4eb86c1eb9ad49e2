#include <gtest/gtest.h>

#include "read/read.h"

namespace hz {
namespace {

TEST(StreamEntryName, FileNameLessItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/notes.txt.gz", "notes.txt"},
      {"data.xz", "data"},
      {".gz", ".gz"},  // the only dot is the first character
      {"/x/.hidden.gz", ".hidden"},
      {"archive", "archive"},  // no dot at all
      {"a.", "a"},
      {"dir/..", "file"},  // no last component
      {"/", "file"},
      {"", "file"},
      {"..gz", "file"},   // would name the destination itself
      {"...gz", "file"},  // would name its parent
      {"\xFF\xFE.gz", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(stream_entry_name(path), want) << path;
}

}  // namespace
}  // namespace hz
