// What each failure of the RAR layer becomes for the engine: the variant and
// the exact text the user is shown, for every result code at every stage.
#include <gtest/gtest.h>

#include "rar/rar_archive.h"

namespace hz::rar {
namespace {

using A = ArchiveErrorKind;

// One row of the table: a result code, the stage it came at, and the kind and user-facing text it
// must become.
struct Case {
  int code;
  RarStage stage;
  ArchiveErrorKind kind;
  std::string message;
};

// The same code can read differently by stage: for example, 12 is "Archive header damaged" at
// open, "File header damaged" at header and "File CRC error" at process. Code 99, absent from the
// table, falls back to "Unknown error".
TEST(RarFailures, CodesAtEachStage) {
  const RarStage open = RarStage::Open, header = RarStage::ReadHeader, process = RarStage::Process;
  const Case cases[] = {
      {10, open, A::Corrupt, "The archive is damaged: Archive end"},
      {10, process, A::Corrupt, "The archive is damaged: Archive end"},
      {11, header, A::Other, "Not enough memory"},
      {12, open, A::Corrupt, "The archive is damaged: Archive header damaged"},
      {12, header, A::Corrupt, "The archive is damaged: File header damaged"},
      {12, process, A::Corrupt, "The archive is damaged: File CRC error"},
      {13, open, A::Corrupt, "The archive is damaged: Not a RAR archive"},
      {14, open, A::Unsupported, "Not a supported archive"},
      {14, header, A::Unsupported, "Not a supported archive"},
      {14, process, A::Unsupported, "Not a supported archive"},
      {15, open, A::Other, "Could not open archive"},
      {15, header, A::Other, "Could not open archive"},
      {15, process, A::Other, "Could not open next volume"},
      {16, process, A::Other, "Could not create file"},
      {17, process, A::Other, "Could not close file"},
      {18, open, A::Other, "Read error"},
      {18, process, A::Other, "Read error"},
      {19, process, A::Other, "Write error"},
      {20, open, A::Other, "Archive comment was truncated to fit to buffer"},
      {21, header, A::Other, "Unknown error"},
      {21, process, A::Other, "Unknown error"},
      {22, header, A::NeedPassword, "This archive is password-protected"},
      {22, process, A::NeedPassword, "This archive is password-protected"},
      {23, process, A::Other, "Cannot open file source for reference record"},
      {24, open, A::WrongPassword, "Wrong password"},
      {24, process, A::WrongPassword, "Wrong password"},
      {99, process, A::Other, "Unknown error"},
  };
  for (const auto& c : cases) {
    // No carried text and no cancel here, so the result comes from the code and stage alone.
    ArchiveError e = rar_error(RarFailure{c.code, c.stage, {}, false});
    EXPECT_EQ(e.kind, c.kind) << c.code << " at " << int(c.stage);
    EXPECT_EQ(error_message(e), c.message) << c.code << " at " << int(c.stage);
    // With nothing carried, error_from_rar on code and stage must give exactly the error rar_error
    // built.
    EXPECT_EQ(error_from_rar(c.code, c.stage), e) << c.code << " at " << int(c.stage);
  }
}

TEST(RarFailures, CancelAndCarriedText) {
  // The cancel flag wins over the code: 21 would otherwise read "Unknown error".
  EXPECT_EQ(rar_error(RarFailure{21, RarStage::Process, {}, true}), ArchiveError::cancelled());
  // Carried text replaces the table text and makes the kind Other, even for code 12 at ReadHeader,
  // which the table makes Corrupt.
  EXPECT_EQ(rar_error(RarFailure{12, RarStage::ReadHeader, "bad password.rar: File header damaged", false}),
            ArchiveError::other("bad password.rar: File header damaged"));
}

TEST(ErrorFromRar, Table) {
  struct Case {
    int code;
    RarStage stage;
    ArchiveError out;
  };
  // The texts here are the bare ones: error_message adds "The archive is damaged: " for corrupt
  // errors, so corrupt("File CRC error") is shown as "The archive is damaged: File CRC error".
  const Case cases[] = {
      {10, RarStage::ReadHeader, ArchiveError::corrupt("Archive end")},
      {11, RarStage::Open, ArchiveError::other("Not enough memory")},
      {12, RarStage::Open, ArchiveError::corrupt("Archive header damaged")},
      {12, RarStage::ReadHeader, ArchiveError::corrupt("File header damaged")},
      {12, RarStage::Process, ArchiveError::corrupt("File CRC error")},
      {13, RarStage::Open, ArchiveError::corrupt("Not a RAR archive")},
      {14, RarStage::Open, ArchiveError::unsupported()},
      {15, RarStage::Process, ArchiveError::other("Could not open next volume")},
      {15, RarStage::Open, ArchiveError::other("Could not open archive")},
      {21, RarStage::Process, ArchiveError::other("Unknown error")},
      {22, RarStage::Process, ArchiveError::need_password()},
      {24, RarStage::Open, ArchiveError::wrong_password()},
  };
  for (const auto& c : cases) EXPECT_EQ(error_from_rar(c.code, c.stage), c.out) << c.code;
  // The raw code text for 14 is not what the user sees: the mapped error is unsupported, and its
  // message reads "Not a supported archive".
  EXPECT_EQ(rar_code_text(14, RarStage::Process), "Unknown archive format");
}

}  // namespace
}  // namespace hz::rar
