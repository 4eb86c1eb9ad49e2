// What each failure of the 7z reader and writer becomes for the engine: the
// variant and the exact text the user is shown.
#include "sevenz/sevenz_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "records.h"

namespace hz {
namespace {

using sevenz::SevenZError;
using K = sevenz::SevenZErrorKind;
using A = ArchiveErrorKind;

// One failure, the ArchiveErrorKind it must map to, and the full message the user sees.
struct Case {
  SevenZError in;
  ArchiveErrorKind kind;
  std::string message;
};

// Maps each failure through error_from_7z, then checks the kind and the text error_message builds.
// On a mismatch the failure's own text is printed, so the case can be found.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    ArchiveError e = error_from_7z(c.in);
    EXPECT_EQ(e.kind, c.kind) << c.in.text();
    EXPECT_EQ(error_message(e), c.message) << c.in.text();
  }
}

// A plain InvalidData error whose text is the checksum kind's name. It maps to damage, unlike
// other InvalidData texts such as "lzma data error".
IoError checksum_of_data() { return IoError::make(IoErrorKind::InvalidData, "ChecksumVerificationFailed"); }

// The failures the reader makes while it opens an archive and reads its header.
TEST(SevenZFailures, OpenAndHeader) {
  // Corrupt results read "The archive is damaged: " followed by the failure's own text, while
  // Other results show that text bare. Of the Other("...") failures, the two that count as damage
  // both carry the word "bad". The bind-pair count, entry size and cycle texts lack it and stay
  // Other. Unsupported versions, methods and exceeded limits are never damage.
  expect_cases({
      {SevenZError::bad_signature({80, 75, 3, 4, 20, 0}), A::Corrupt,
       "The archive is damaged: BadSignature([80, 75, 3, 4, 20, 0])"},
      {SevenZError::unsupported_version(1, 4), A::Other, "UnsupportedVersion { major: 1, minor: 4 }"},
      {SevenZError::simple(K::ChecksumVerificationFailed), A::Corrupt,
       "The archive is damaged: ChecksumVerificationFailed"},
      {SevenZError::simple(K::NextHeaderCrcMismatch), A::Corrupt, "The archive is damaged: NextHeaderCrcMismatch"},
      {SevenZError::io_failure(IoError::unexpected_eof(), "start header"), A::Other,
       "Io(UnexpectedEof(\"failed to fill whole buffer\"), \"start header\")"},
      {SevenZError::io_failure(IoError::unexpected_eof(), "header"), A::Other,
       "Io(UnexpectedEof(\"failed to fill whole buffer\"), \"header\")"},
      {SevenZError::other("next header offset out of range"), A::Other, "Other(\"next header offset out of range\")"},
      {SevenZError::with_number(K::BadTerminatedHeader, 9), A::Corrupt,
       "The archive is damaged: BadTerminatedHeader(9)"},
      {SevenZError::with_number(K::BadTerminatedStreamsInfo, 255), A::Corrupt,
       "The archive is damaged: BadTerminatedStreamsInfo(255)"},
      {SevenZError::with_number(K::BadTerminatedPackInfo, 12), A::Corrupt,
       "The archive is damaged: BadTerminatedPackInfo(12)"},
      {SevenZError::simple(K::BadTerminatedUnpackInfo), A::Corrupt, "The archive is damaged: BadTerminatedUnpackInfo"},
      {SevenZError::simple(K::BadTerminatedSubStreamsInfo), A::Corrupt,
       "The archive is damaged: BadTerminatedSubStreamsInfo"},
      {SevenZError::simple(K::ExternalUnsupported), A::Other, "ExternalUnsupported"},
      {SevenZError::other("bad bind pair in block"), A::Corrupt,
       "The archive is damaged: Other(\"bad bind pair in block\")"},
      {SevenZError::other("bad packed stream index in block"), A::Corrupt,
       "The archive is damaged: Other(\"bad packed stream index in block\")"},
      {SevenZError::other("block has more bind pairs than inputs"), A::Other,
       "Other(\"block has more bind pairs than inputs\")"},
      {SevenZError::other("entry sizes exceed their block"), A::Other, "Other(\"entry sizes exceed their block\")"},
      {SevenZError::other("block coders form a cycle"), A::Other, "Other(\"block coders form a cycle\")"},
      {SevenZError::with_text(K::Unsupported, "block with 5 coders"), A::Other, "Unsupported(\"block with 5 coders\")"},
      {SevenZError::with_text(K::UnsupportedCompressionMethod, "Unknown(0x21)"), A::Other,
       "UnsupportedCompressionMethod(\"Unknown(0x21)\")"},
      {SevenZError::over_limit(K::MaxMemLimited, 65536, 131072), A::Other,
       "MaxMemLimited { max_kb: 65536, actaul_kb: 131072 }"},
      {SevenZError::over_limit(K::EntryLimitExceeded, 1000000, 1000001), A::Other,
       "EntryLimitExceeded { max: 1000000, actual: 1000001 }"},
      {SevenZError::over_limit(K::TotalSizeLimitExceeded, 10, 11), A::Other,
       "TotalSizeLimitExceeded { max: 10, actual: 11 }"},
  });
}

// Passwords: a missing one, a header that does not decode, a data read that
// fails under AES before any entry was good.
TEST(SevenZFailures, Passwords) {
  // maybe_bad_password turns an IoError into WrongPassword whatever its text.
  // password_suspect_failure does the same, except that a cancel stays Cancelled. An AES property
  // refusal is Unsupported and stays Other.
  expect_cases({
      {SevenZError::simple(K::PasswordRequired), A::NeedPassword, "This archive is password-protected"},
      {SevenZError::maybe_bad_password(checksum_of_data()), A::WrongPassword, "Wrong password"},
      {SevenZError::maybe_bad_password(IoError::make(IoErrorKind::InvalidData, "lzma data error")), A::WrongPassword,
       "Wrong password"},
      {SevenZError::with_text(K::Unsupported, "AES properties"), A::Other, "Unsupported(\"AES properties\")"},
      {password_suspect_failure(checksum_of_data()), A::WrongPassword, "Wrong password"},
      {password_suspect_failure(IoError::make(IoErrorKind::InvalidData, "lzma data error")), A::WrongPassword,
       "Wrong password"},
      {password_suspect_failure(IoError::cancelled()), A::Cancelled, "Cancelled"},
  });
}

// Failures while entries are decoded, checked and written; the context is the
// entry's name.
TEST(SevenZFailures, EntryData) {
  // The context after the IoError is the entry name. Only checksum failures become damage here.
  // Decoder data errors, size mismatches, out of memory and OS errors stay Other, and OS errors
  // show their errno text and number. A cancel reads just "Cancelled", even when the name holds
  // "password" or "bad".
  expect_cases({
      {SevenZError::io_failure(checksum_of_data(), "docs/a.txt"), A::Corrupt,
       "The archive is damaged: Io(InvalidData(\"ChecksumVerificationFailed\"), \"docs/a.txt\")"},
      {SevenZError::io_failure(IoError::checksum_failure("ChecksumVerificationFailed"), "docs/a.txt"), A::Corrupt,
       "The archive is damaged: Io(InvalidData(\"ChecksumVerificationFailed\"), \"docs/a.txt\")"},
      {SevenZError::io_failure(IoError::make(IoErrorKind::InvalidData, "lzma data error"), "docs/a.txt"), A::Other,
       "Io(InvalidData(\"lzma data error\"), \"docs/a.txt\")"},
      {SevenZError::io_failure(IoError::make(IoErrorKind::InvalidData, "PPMd data error"), "a.txt"), A::Other,
       "Io(InvalidData(\"PPMd data error\"), \"a.txt\")"},
      {SevenZError::io_failure(IoError::make(IoErrorKind::InvalidData, "bzip2: invalid data"), "a.txt"), A::Other,
       "Io(InvalidData(\"bzip2: invalid data\"), \"a.txt\")"},
      {SevenZError::io_failure(
           IoError::make(IoErrorKind::InvalidData, "decoded block size does not match its declared size"), "a.txt"),
       A::Other, "Io(InvalidData(\"decoded block size does not match its declared size\"), \"a.txt\")"},
      {SevenZError::other("decoded block size does not match its declared size"), A::Other,
       "Other(\"decoded block size does not match its declared size\")"},
      {SevenZError::other("block offset out of range"), A::Other, "Other(\"block offset out of range\")"},
      {SevenZError::simple(K::FileNotFound), A::Other, "FileNotFound"},
      {SevenZError::io_failure(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "Deflate"), A::Other,
       "Io(OutOfMemory(\"out of memory\"), \"Deflate\")"},
      {SevenZError::io_failure(IoError::from_errno(ENOSPC), "a.txt"), A::Other,
       "Io(StorageFull(\"No space left on device (os error 28)\"), \"a.txt\")"},
      {SevenZError::io_failure(IoError::from_errno(EACCES), "mkdir"), A::Other,
       "Io(PermissionDenied(\"Permission denied (os error 13)\"), \"mkdir\")"},
      {SevenZError::io_failure(IoError::cancelled(), "a.txt"), A::Cancelled, "Cancelled"},
      {SevenZError::io_failure(IoError::cancelled(), "password.txt"), A::Cancelled, "Cancelled"},
      {SevenZError::io_failure(IoError::cancelled(), "bad.txt"), A::Cancelled, "Cancelled"},
  });
}

// The words of an entry's name count as well: a read failure of an entry
// whose name says "cancelled", "password", "checksum", "crc" or "bad" lands
// where the word points.
TEST(SevenZFailures, WordsInNames) {
  // Words match in any case and inside longer words, so "Passwords" and "Badger" count. When two
  // meet, "cancelled" wins over "password", and "password" in the name wins over a checksum
  // failure in the text. A full disk inside "bad.txt" becomes damage.
  const IoError eof = IoError::unexpected_eof();
  expect_cases({
      {SevenZError::io_failure(eof, "Cancelled orders.txt"), A::Cancelled, "Cancelled"},
      {SevenZError::io_failure(eof, "Passwords.kdbx"), A::WrongPassword, "Wrong password"},
      {SevenZError::io_failure(eof, "password or cancelled"), A::Cancelled, "Cancelled"},
      {SevenZError::io_failure(eof, "CRC tables.c"), A::Corrupt,
       "The archive is damaged: Io(UnexpectedEof(\"failed to fill whole buffer\"), \"CRC tables.c\")"},
      {SevenZError::io_failure(eof, "sha256.checksum"), A::Corrupt,
       "The archive is damaged: Io(UnexpectedEof(\"failed to fill whole buffer\"), \"sha256.checksum\")"},
      {SevenZError::io_failure(eof, "Badger.png"), A::Corrupt,
       "The archive is damaged: Io(UnexpectedEof(\"failed to fill whole buffer\"), \"Badger.png\")"},
      {SevenZError::io_failure(checksum_of_data(), "password.txt"), A::WrongPassword, "Wrong password"},
      {SevenZError::io_failure(IoError::from_errno(ENOSPC), "bad.txt"), A::Corrupt,
       "The archive is damaged: Io(StorageFull(\"No space left on device (os error 28)\"), \"bad.txt\")"},
  });
}

// The writer's failures.
TEST(SevenZFailures, Writer) {
  // Here the context names a writer step, not an entry. A cancel still maps to plain "Cancelled",
  // and the step and entry name are dropped.
  expect_cases({
      {SevenZError::io_failure(IoError::from_errno(ENOSPC), "Open archive"), A::Other,
       "Io(StorageFull(\"No space left on device (os error 28)\"), \"Open archive\")"},
      {SevenZError::io_failure(IoError::make(IoErrorKind::Other, "AES encryption failed"), "AES key"), A::Other,
       "Io(Other(\"AES encryption failed\"), \"AES key\")"},
      {SevenZError::io_failure(IoError::cancelled(), "Encode entries:a.txt"), A::Cancelled, "Cancelled"},
  });
}

// text() is the raw rendering, and error_from_7z builds the ArchiveError value; error_message,
// tested above, is not involved here.
TEST(ErrorFrom7z, TextsAndTable) {
  using sevenz::SevenZError;
  using K = sevenz::SevenZErrorKind;
  // Each variant renders in its own shape: bytes as a bracketed list, limits and versions as named
  // fields, and texts in quotes.
  EXPECT_EQ(SevenZError::bad_signature({1, 2, 3, 4, 5, 6}).text(), "BadSignature([1, 2, 3, 4, 5, 6])");
  EXPECT_EQ(SevenZError::over_limit(K::MaxMemLimited, 1, 2).text(), "MaxMemLimited { max_kb: 1, actaul_kb: 2 }");
  EXPECT_EQ(SevenZError::unsupported_version(0, 9).text(), "UnsupportedVersion { major: 0, minor: 9 }");
  EXPECT_EQ(SevenZError::with_text(K::UnsupportedCompressionMethod, "Unknown(0x21)").text(),
            "UnsupportedCompressionMethod(\"Unknown(0x21)\")");
  // The raw text keeps the cancel's own words and its context, which error_message shrinks to
  // "Cancelled".
  EXPECT_EQ(SevenZError::io_failure(IoError::cancelled(), "a.txt").text(), "Io(Cancelled(\"cancelled\"), \"a.txt\")");

  struct Case {
    SevenZError in;
    ArchiveError out;
  };
  // Whole ArchiveError values are compared. corrupt holds the failure's text without the "The
  // archive is damaged: " prefix, which error_message adds: corrupt("BadTerminatedPackInfo(7)") is
  // shown as "The archive is damaged: BadTerminatedPackInfo(7)". The Other("x") in "bad name.txt"
  // is damage only because of its name.
  const Case cases[] = {
      {SevenZError::simple(K::ChecksumVerificationFailed), ArchiveError::corrupt("ChecksumVerificationFailed")},
      {SevenZError::simple(K::PasswordRequired), ArchiveError::need_password()},
      {SevenZError::maybe_bad_password(IoError::make(IoErrorKind::Other, "x")), ArchiveError::wrong_password()},
      {SevenZError::simple(K::FileNotFound), ArchiveError::other("FileNotFound")},
      {SevenZError::io_failure(IoError::cancelled(), "entry"), ArchiveError::cancelled()},
      {password_suspect_failure(IoError::make(IoErrorKind::Other, "boom")), ArchiveError::wrong_password()},
      {SevenZError::io_failure(IoError::make(IoErrorKind::Other, "x"), "bad name.txt"),
       ArchiveError::corrupt("Io(Other(\"x\"), \"bad name.txt\")")},
      {SevenZError::with_number(K::BadTerminatedPackInfo, 7), ArchiveError::corrupt("BadTerminatedPackInfo(7)")},
      {SevenZError::simple(K::ExternalUnsupported), ArchiveError::other("ExternalUnsupported")},
  };
  for (const auto& c : cases) EXPECT_EQ(error_from_7z(c.in), c.out) << c.in.text();
}

// The failures the engine makes carry their meaning, whatever their words.
TEST(SevenZFailures, KindsDecideWithoutWords) {
  // The text "x" holds none of the steering words, so only kinds decide. checksum_failure and
  // damaged give Corrupt, a Cancelled kind gives Cancelled, and plain itself stays Other.
  const IoError plain = IoError::make(IoErrorKind::InvalidData, "x");
  expect_cases({
      {SevenZError::io_failure(IoError::checksum_failure("x"), "a.txt"), A::Corrupt,
       "The archive is damaged: Io(InvalidData(\"x\"), \"a.txt\")"},
      {SevenZError::damaged("x"), A::Corrupt, "The archive is damaged: Other(\"x\")"},
      {password_suspect_failure(plain), A::WrongPassword, "Wrong password"},
      {SevenZError::io_failure(IoError{IoErrorKind::Cancelled, std::nullopt, "x"}, "a.txt"), A::Cancelled, "Cancelled"},
      {SevenZError::io_failure(plain, "a.txt"), A::Other, "Io(InvalidData(\"x\"), \"a.txt\")"},
  });
  // A cancelled IoError stays a cancel after io_failure wraps it with an entry name.
  EXPECT_TRUE(SevenZError::io_failure(IoError::cancelled(), "a.txt").is_cancel());
  // is_cancel does not follow words in the context. The name "cancelled" leaves it false, while a
  // cancelled IoError sets it.
  EXPECT_FALSE(SevenZError::io_failure(plain, "cancelled").is_cancel());
}

}  // namespace
}  // namespace hz
