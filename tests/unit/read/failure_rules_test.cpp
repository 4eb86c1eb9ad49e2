// The failure rules of each format, one table per format: what an entry's
// and the walk's failure do in extraction and test, the label and text
// recorded, and what stays of a failed file.
#include "read/failure_rules.h"

#include <gtest/gtest.h>

namespace hz {
namespace {

using K = ArchiveErrorKind;

// Selects which of the format's OperationRules a row checks: extract or test.
enum class Op { Extract, Test };
// The io failure as the walker kept it, if any.
enum class Came { Nothing, DiskFull, Cancel };

// One expectation. kind builds the ArchiveError, and came with opening builds the FailureFacts.
// The three fields after them are the expected answers of entry_failure_stops, walk_failure_label
// and recorded_text.
struct Row {
  Op op;
  K kind;
  Came came;
  bool opening;            // the archive's index or header failed to open
  bool entry_stops;        // a failure of an entry ends the call
  const char* walk_label;  // a failure of the walk is recorded under it; null: ends the call
  const char* text;        // what a recorded failure carries
};

// Only Corrupt, Io and Other get the detail "read failed". This is why the Corrupt rows expect
// "The archive is damaged: read failed" and the Io and Other rows expect the bare detail.
ArchiveError error_of(K kind) {
  // The kinds that carry a detail carry one.
  return ArchiveError{kind, kind == K::Corrupt || kind == K::Io || kind == K::Other ? "read failed" : ""};
}

// Each row builds its facts and error and compares all three answers. The trace prints the enums
// as numbers so that a failing row can be found.
void check(ArchiveFormat format, std::initializer_list<Row> rows) {
  const FailureRules& rules = failure_rules(format);
  // The disk-full failure is an IoError of kind Other that carries only its text. A row with
  // Came::DiskFull sees that failure as the walker kept it.
  const IoError disk_full = IoError::make(IoErrorKind::Other, "No space left on device");
  const IoError cancel = IoError::cancelled();
  for (const Row& r : rows) {
    const OperationRules& op = r.op == Op::Extract ? rules.extract : rules.test;
    // The facts hold a pointer to the kept io failure or null, the opening flag, and the name of
    // the last entry. The tar test rows expect that name back as a walk label.
    FailureFacts facts{r.came == Came::DiskFull ? &disk_full
                       : r.came == Came::Cancel ? &cancel
                                                : nullptr,
                       r.opening, "last/entry"};
    ArchiveError e = error_of(r.kind);
    SCOPED_TRACE(testing::Message() << format_name(format) << (r.op == Op::Extract ? " extract" : " test") << " kind "
                                    << int(r.kind) << " came " << int(r.came) << " opening " << r.opening);
    EXPECT_EQ(entry_failure_stops(op, e, facts), r.entry_stops);
    auto label = walk_failure_label(op, e, facts);
    // A null label in a row means a walk failure ends the call, so no label may come back.
    if (r.walk_label)
      EXPECT_EQ(label, std::optional<std::string>(r.walk_label));
    else
      EXPECT_EQ(label, std::nullopt);
    EXPECT_EQ(recorded_text(op, e, facts), r.text);
  }
}

// Short names keep each row on one line.
constexpr Came N = Came::Nothing;
constexpr Op X = Op::Extract;
constexpr Op T = Op::Test;

TEST(FailureRules, Zip) {
  // The Zip extract rows never label a walk failure. The test rows label it "(archive index)" only
  // when the index failed to open, and Cancelled ends the call even then.
  check(ArchiveFormat::Zip,
        {
            {X, K::Corrupt, N, false, false, nullptr, "The archive is damaged: read failed"},
            {X, K::Corrupt, N, true, false, nullptr, "The archive is damaged: read failed"},
            {X, K::WrongPassword, N, false, true, nullptr, "Wrong password"},
            {X, K::NeedPassword, N, false, true, nullptr, "This archive is password-protected"},
            {X, K::Cancelled, N, false, true, nullptr, "Cancelled"},
            {X, K::Io, Came::DiskFull, false, false, nullptr, "read failed"},
            {T, K::Corrupt, N, false, false, nullptr, "The archive is damaged: read failed"},
            {T, K::Corrupt, N, true, false, "(archive index)", "The archive is damaged: read failed"},
            {T, K::WrongPassword, N, true, true, "(archive index)", "Wrong password"},
            {T, K::Cancelled, N, true, true, nullptr, "Cancelled"},
        });
  // Zip places a placement failure on the entry, and no entry failure ends the walk. Nothing
  // partial is kept even with the second argument true, which the single-stream comment below
  // calls keep_going.
  const FailureRules& r = failure_rules(ArchiveFormat::Zip);
  EXPECT_EQ(r.extract.placement, PlacementFailure::OfTheEntry);
  EXPECT_FALSE(r.extract.entry.ends_walk);
  EXPECT_FALSE(r.test.entry.ends_walk);
  EXPECT_FALSE(keeps_partial(r.extract, true, {}));
}

TEST(FailureRules, SevenZ) {
  // 7z extraction labels a walk failure "(rest of archive)" only for Corrupt, Io and Other outside
  // opening. Unsupported and WrongPassword end the call. Testing labels "(archive)", or "(archive
  // header)" when opening.
  check(ArchiveFormat::SevenZ,
        {
            {X, K::Corrupt, N, false, false, "(rest of archive)", "The archive is damaged: read failed"},
            {X, K::Io, N, false, false, "(rest of archive)", "read failed"},
            {X, K::Other, N, false, false, "(rest of archive)", "read failed"},
            {X, K::Corrupt, N, true, false, nullptr, "The archive is damaged: read failed"},
            {X, K::Unsupported, N, false, false, nullptr, "Not a supported archive"},
            {X, K::WrongPassword, N, false, false, nullptr, "Wrong password"},
            {X, K::Cancelled, N, false, true, nullptr, "Cancelled"},
            // Extraction records the decoder's own text, and decides on the
            // converted failure.
            {X, K::Corrupt, Came::DiskFull, false, false, "(rest of archive)", "No space left on device"},
            {X, K::Cancelled, Came::DiskFull, false, true, nullptr, "No space left on device"},
            {T, K::Corrupt, N, false, false, "(archive)", "The archive is damaged: read failed"},
            {T, K::Unsupported, N, false, false, "(archive)", "Not a supported archive"},
            {T, K::Corrupt, N, true, false, "(archive header)", "The archive is damaged: read failed"},
            {T, K::WrongPassword, N, false, false, nullptr, "Wrong password"},
            {T, K::NeedPassword, N, true, false, nullptr, "This archive is password-protected"},
            {T, K::Cancelled, N, false, true, nullptr, "Cancelled"},
            {T, K::Io, Came::DiskFull, false, false, "(archive)", "read failed"},
        });
  const FailureRules& r = failure_rules(ArchiveFormat::SevenZ);
  // Unlike Zip, a placement failure during 7z extraction ends the walk.
  EXPECT_EQ(r.extract.placement, PlacementFailure::EndsWalk);
  EXPECT_FALSE(r.extract.entry.ends_walk);
  EXPECT_FALSE(r.test.entry.ends_walk);
  EXPECT_FALSE(keeps_partial(r.extract, true, {}));
}

TEST(FailureRules, Rar) {
  // For RAR extraction, Io, Other, Unsupported and Cancelled stop the call and Corrupt does not.
  // Testing labels every walk failure "(archive header)", even Cancelled.
  check(ArchiveFormat::Rar,
        {
            {X, K::Corrupt, N, false, false, nullptr, "The archive is damaged: read failed"},
            {X, K::Io, N, false, true, nullptr, "read failed"},
            {X, K::Other, N, false, true, nullptr, "read failed"},
            {X, K::Unsupported, N, false, true, nullptr, "Not a supported archive"},
            {X, K::Cancelled, N, false, true, nullptr, "Cancelled"},
            {T, K::Corrupt, N, false, false, "(archive header)", "The archive is damaged: read failed"},
            {T, K::Unsupported, N, false, false, "(archive header)", "Not a supported archive"},
            {T, K::WrongPassword, N, false, true, "(archive header)", "Wrong password"},
            {T, K::Cancelled, N, false, true, "(archive header)", "Cancelled"},
        });
  const FailureRules& r = failure_rules(ArchiveFormat::Rar);
  EXPECT_EQ(r.extract.placement, PlacementFailure::EndsCall);
  // Only RAR has entry failures end the walk in both extract and test.
  EXPECT_TRUE(r.extract.entry.ends_walk);
  EXPECT_TRUE(r.test.entry.ends_walk);
  EXPECT_TRUE(keeps_partial(r.extract, false, {}));  // the layer removes it itself
}

TEST(FailureRules, Tar) {
  for (ArchiveFormat f : {ArchiveFormat::Tar, ArchiveFormat::TarGz, ArchiveFormat::TarZst}) {
    // The three tar variants share one table. In extraction a kept io failure replaces both the
    // decision and the text, so Came::Cancel stops with the io error's lowercase "cancelled". In
    // testing the text stays the error's own, and the walk label is the last entry's name.
    check(f, {
                 {X, K::Corrupt, N, false, false, "(rest of archive)", "The archive is damaged: read failed"},
                 {X, K::WrongPassword, N, false, false, "(rest of archive)", "Wrong password"},
                 {X, K::Cancelled, N, false, true, nullptr, "Cancelled"},
                 // The io failure as it came decides and is recorded: a
                 // name with "password" in it is no password failure.
                 {X, K::WrongPassword, Came::DiskFull, false, false, "(rest of archive)", "No space left on device"},
                 {X, K::Io, Came::Cancel, false, true, nullptr, "cancelled"},
                 {T, K::Corrupt, N, false, false, "last/entry", "The archive is damaged: read failed"},
                 {T, K::WrongPassword, Came::DiskFull, false, false, "last/entry", "Wrong password"},
                 {T, K::Cancelled, N, false, true, nullptr, "Cancelled"},
             });
    const FailureRules& r = failure_rules(f);
    EXPECT_EQ(r.extract.placement, PlacementFailure::EndsCall);
    EXPECT_FALSE(r.extract.entry.ends_walk);
    // For tar, an entry failure ends the walk in test but not in extraction.
    EXPECT_TRUE(r.test.entry.ends_walk);
    EXPECT_TRUE(keeps_partial(r.extract, false, {}));
  }
}

TEST(FailureRules, SingleFileStreams) {
  for (ArchiveFormat f : {ArchiveFormat::Gz, ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Bz2}) {
    // Single-stream formats never label a walk failure, and a kept io failure decides and is
    // recorded as in tar extraction.
    check(f, {
                 {X, K::Corrupt, N, false, false, nullptr, "The archive is damaged: read failed"},
                 {X, K::WrongPassword, N, false, false, nullptr, "Wrong password"},
                 {X, K::Cancelled, N, false, true, nullptr, "Cancelled"},
                 {X, K::WrongPassword, Came::DiskFull, false, false, nullptr, "No space left on device"},
                 {X, K::Io, Came::Cancel, false, true, nullptr, "cancelled"},
                 {T, K::Corrupt, N, false, false, nullptr, "The archive is damaged: read failed"},
                 {T, K::Cancelled, N, false, true, nullptr, "Cancelled"},
             });
    const FailureRules& r = failure_rules(f);
    // The same two failures as in check, built again because those are local to it.
    const IoError disk_full = IoError::make(IoErrorKind::Other, "No space left on device");
    const IoError cancel = IoError::cancelled();
    EXPECT_EQ(r.extract.placement, PlacementFailure::EndsCall);
    EXPECT_FALSE(r.extract.entry.ends_walk);
    // The bytes decoded before a failed write stay under keep_going, unless
    // the write was cancelled.
    EXPECT_TRUE(keeps_partial(r.extract, true, {&disk_full, false, ""}));
    // Without keep_going, the bytes written before the failed write are dropped.
    EXPECT_FALSE(keeps_partial(r.extract, false, {&disk_full, false, ""}));
    // A cancelled write drops them even under keep_going.
    EXPECT_FALSE(keeps_partial(r.extract, true, {&cancel, false, ""}));
    // With no kept io failure there is nothing to keep.
    EXPECT_FALSE(keeps_partial(r.extract, true, {}));
  }
}

}  // namespace
}  // namespace hz
