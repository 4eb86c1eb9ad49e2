/*
 * Checks how to_command_error turns an ArchiveError into the code and message the page shows, and
 * how serialize_command_error writes that pair. The code follows the error's kind in every case
 * below. The message is built from the kind and the detail, or is replaced by a fixed sentence
 * when the detail holds a known failure text; the code stays unchanged when that happens.
 */
#include "commands/command_error.h"

#include <gtest/gtest.h>

namespace hz::app {
namespace {

TEST(CommandError, CodeFollowsKindAndMessageIsDisplayText) {
  struct Case {
    ArchiveError error;
    const char* code;
    const char* message;
  };
  // Of these kinds, only corrupt adds a prefix to its detail. io and other pass the detail through
  // as it is, so an empty io detail gives an empty message.
  const Case cases[] = {
      {ArchiveError::need_password(), "need-password", "This archive is password-protected"},
      {ArchiveError::wrong_password(), "wrong-password", "Wrong password"},
      {ArchiveError::unsupported(), "unsupported", "Not a supported archive"},
      {ArchiveError::cancelled(), "cancelled", "Cancelled"},
      {ArchiveError::corrupt("Bad header"), "corrupt", "The archive is damaged: Bad header"},
      {ArchiveError::io("Read Error On Disk"), "io", "Read Error On Disk"},
      {ArchiveError::other("Entry not found"), "other", "Entry not found"},
      {ArchiveError::io(""), "io", ""},
  };
  for (const auto& c : cases) {
    CommandError e = to_command_error(c.error);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(CommandError, FixedSentencesReplaceKnownFailures) {
  const std::string checksum = "Some data is damaged (checksum mismatch)";
  const std::string repair = "The archive is damaged or incomplete. Try Repair.";
  struct Case {
    ArchiveError error;
    std::string code;
    std::string message;
  };
  // Matching ignores case and finds the text anywhere in the detail. When a detail holds the texts
  // of two rows, the earlier row decides. So the repair sentence is tried before the full-disk
  // one, and the checksum sentence before the permission one.
  const Case cases[] = {
      {ArchiveError::corrupt("ChecksumVerificationFailed"), "corrupt", checksum},
      {ArchiveError::corrupt("invalid checksum"), "corrupt", checksum},
      {ArchiveError::io("Invalid checksum"), "io", checksum},
      {ArchiveError::corrupt("File CRC error"), "corrupt", checksum},
      // "crc" anywhere, even inside a file name.
      {ArchiveError::io("cannot read microcrc.bin"), "io", checksum},
      {ArchiveError::other("Could not open next volume"), "other",
       "A part of this split archive is missing. Put all parts in the same folder."},
      {ArchiveError::corrupt("Could not find EOCD"), "corrupt", repair},
      {ArchiveError::corrupt("bad Central Directory size"), "corrupt", repair},
      {ArchiveError::io("Permission denied (os error 13)"), "io", "Permission denied. Choose another folder."},
      {ArchiveError::io("NO SPACE left on device (os error 28)"), "io", "The disk is full."},
      // The earliest row wins.
      {ArchiveError::io("no space in central directory"), "io", repair},
      {ArchiveError::io("crc: permission denied"), "io", checksum},
      // Full Unicode lower-casing: a capital dotless form still matches.
      {ArchiveError::other("ÜBER PERMISSION DENIED"), "other", "Permission denied. Choose another folder."},
  };
  for (const auto& c : cases) {
    CommandError e = to_command_error(c.error);
    // The detail is streamed beside a mismatch, since the table gives its rows no other label.
    EXPECT_EQ(e.code, c.code) << c.error.detail;
    EXPECT_EQ(e.message, c.message) << c.error.detail;
  }
  // The two fixed sentences are also pinned by byte length: 40 and 17.
  EXPECT_EQ(std::string("Some data is damaged (checksum mismatch)").size(), 40u);
  EXPECT_EQ(std::string("The disk is full.").size(), 17u);
}

TEST(CommandError, SerializedAsTwoSortedKeys) {
  auto j = serialize_command_error({"corrupt", "The archive is damaged: x"});
  EXPECT_EQ(j.dump(), R"({"code":"corrupt","message":"The archive is damaged: x"})");
}

}  // namespace
}  // namespace hz::app
