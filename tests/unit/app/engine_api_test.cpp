/*
 * Calls each engine operation that the build's headers declare, on a file that does not exist. It
 * checks that every answer is the operation's own result or failure, not the stub text saying the
 * operation is not available in this build.
 */
#include "commands/engine_api.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace hz::app {
namespace {

namespace fs = std::filesystem;

// An operation that the engine's headers declare must be reached: if its
// signature drifts from the one the commands call, it would otherwise
// answer "not available" without a word.
bool reached(const ArchiveError& e) { return e.detail.find("is not available in this build") == std::string::npos; }

// For a result holding a value or an ArchiveError, a value counts as reached, and so does any
// failure other than the stub's.
template <class R>
bool reached(const R& r) {
  return r.has_value() || reached(r.error());
}

TEST(EngineApi, DeclaredOperationsAreReached) {
  test::TempDir dir;
  fs::path missing = dir / "missing.zip";
  auto progress = new_progress();
  // Each block below is compiled only when its HZ_ENGINE_DECLARES_ macro is defined, so checked
  // counts the operations tried in this build.
  [[maybe_unused]] int checked = 0;
#ifdef HZ_ENGINE_DECLARES_list_contents
  EXPECT_TRUE(reached(engine::list_contents(missing, std::nullopt)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_read_entry
  EXPECT_TRUE(reached(engine::read_entry(missing, "a", std::nullopt, 10)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_detect_archive_format
  auto found = engine::detect_archive_format(missing);
  // This failure carries its text in message, not detail, so the stub text is looked for there.
  EXPECT_TRUE(found || found.error().message.find("not available") == std::string::npos);
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_extract_archive
  EXPECT_TRUE(reached(engine::extract_archive(missing, dir / "out", ExtractOptions{}, progress)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_test_archive
  EXPECT_TRUE(reached(engine::test_archive(missing, std::nullopt, progress)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_create_archive
  EXPECT_TRUE(reached(engine::create_archive({missing}, dir / "new.zip", CompressOptions{}, progress)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_suggest_archive_path
  EXPECT_TRUE(engine::suggest_archive_path({missing}, ArchiveFormat::Zip));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_repair_zip
  EXPECT_TRUE(reached(engine::repair_zip(missing, std::nullopt, progress)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_split_file
  EXPECT_TRUE(reached(engine::split_file(missing, 1 << 20, progress)));
  ++checked;
#endif
#ifdef HZ_ENGINE_DECLARES_join_parts
  EXPECT_TRUE(reached(engine::join_parts(missing, progress)));
  ++checked;
#endif
  // The count goes into the test report, since a build declaring none passes with nothing checked.
  RecordProperty("operations_checked", checked);
}

}  // namespace
}  // namespace hz::app
