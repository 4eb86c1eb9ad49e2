// What each failure of the ZIP reader and writer becomes for the engine: the
// variant and the exact text the user is shown.
#include "zip/zip_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "records.h"

namespace hz {
namespace {

using zip::ZipError;

// One row of the table below: the failure as the ZIP code reports it, then the variant and the
// exact text the engine must turn it into.
struct Case {
  ZipError in;
  ArchiveErrorKind kind;
  // Compared with error_message of the mapped error, which can differ from the detail the error
  // stores.
  std::string message;
};

// Every failure the reader, the writer and the repair tool make.
TEST(ZipFailures, KindAndMessage) {
  using K = ArchiveErrorKind;
  // The rows show the rules: each invalid failure becomes Corrupt behind "The archive is damaged:
  // ", and each unsupported one becomes Other behind "unsupported Zip archive: " unless its text
  // is kPasswordRequired. I/O failures keep their own text as Io, except a cancel, which becomes
  // Cancelled. The duplicate-filename row holds the word "password" and still stays Corrupt, so
  // that word in a damage text does not make it a password failure.
  const Case cases[] = {
      {ZipError::invalid("Could not find EOCD"), K::Corrupt, "The archive is damaged: Could not find EOCD"},
      {ZipError::invalid("Could not find ZIP64 EOCD"), K::Corrupt, "The archive is damaged: Could not find ZIP64 EOCD"},
      {ZipError::invalid("Invalid local file header"), K::Corrupt, "The archive is damaged: Invalid local file header"},
      {ZipError::invalid("Invalid Central Directory header"), K::Corrupt,
       "The archive is damaged: Invalid Central Directory header"},
      {ZipError::invalid("Invalid central directory size or offset"), K::Corrupt,
       "The archive is damaged: Invalid central directory size or offset"},
      {ZipError::invalid("Invalid AES extra field"), K::Corrupt, "The archive is damaged: Invalid AES extra field"},
      {ZipError::invalid("Encrypted data is too short"), K::Corrupt,
       "The archive is damaged: Encrypted data is too short"},
      {ZipError::invalid(zip::kDataBeyondEnd), K::Corrupt,
       "The archive is damaged: Entry data extends beyond the end of the archive"},
      {ZipError::invalid(zip::kDataOverlaps), K::Corrupt,
       "The archive is damaged: Entry data overlaps another entry or the central directory"},
      {ZipError::invalid("Duplicate filename: bad password.txt"), K::Corrupt,
       "The archive is damaged: Duplicate filename: bad password.txt"},
      {ZipError::unsupported(zip::kPasswordRequired), K::NeedPassword, "This archive is password-protected"},
      {ZipError::unsupported("Strong encryption is not supported"), K::Other,
       "unsupported Zip archive: Strong encryption is not supported"},
      {ZipError::unsupported("AES encryption strength is not supported"), K::Other,
       "unsupported Zip archive: AES encryption strength is not supported"},
      {ZipError::unsupported("AES encryption strength"), K::Other, "unsupported Zip archive: AES encryption strength"},
      {ZipError::unsupported("The file length is not available in the local header"), K::Other,
       "unsupported Zip archive: The file length is not available in the local header"},
      {ZipError::invalid_password(), K::WrongPassword, "Wrong password"},
      {ZipError::unsupported_method(12), K::Other, "compression method not supported: 12"},
      {ZipError::file_not_found(), K::Other, "specified file not found in archive"},
      {ZipError::size_exceeds(10, 5), K::Other, "decompressed size 10 exceeds limit 5"},
      {ZipError::size_not_declared(), K::Other, "decompressed size is unknown, so a size limit cannot be checked"},
      {ZipError::from_io(IoError::cancelled()), K::Cancelled, "Cancelled"},
      {ZipError::from_io(IoError::make(IoErrorKind::InvalidData, zip::kInvalidChecksum)), K::Io, "Invalid checksum"},
      {ZipError::from_io(IoError::make(IoErrorKind::InvalidData, zip::kLargerThanDeclared)), K::Io,
       "File is larger than its declared uncompressed size"},
      {ZipError::from_io(IoError::unexpected_eof()), K::Io, "failed to fill whole buffer"},
      {ZipError::from_io(IoError::from_errno(ENOSPC)), K::Io, "No space left on device (os error 28)"},
  };
  // Streaming the input's text names the failing row, since the whole table shares one test body.
  for (const auto& c : cases) {
    ArchiveError e = error_from_zip(c.in);
    EXPECT_EQ(e.kind, c.kind) << c.in.text();
    EXPECT_EQ(error_message(e), c.message) << c.in.text();
  }
}

// Compares whole values, so the stored detail counts too. A corrupt result keeps the bare reader
// text, and the "The archive is damaged: " prefix seen above is added only by error_message. Other
// results already carry their full text.
TEST(ErrorFromZip, Table) {
  using zip::ZipError;
  struct Case {
    ZipError in;
    ArchiveError out;
  };
  const Case cases[] = {
      {ZipError::invalid("Invalid local file header"), ArchiveError::corrupt("Invalid local file header")},
      {ZipError::invalid("Could not find EOCD"), ArchiveError::corrupt("Could not find EOCD")},
      {ZipError::unsupported(zip::kPasswordRequired), ArchiveError::need_password()},
      {ZipError::unsupported("no spanning"), ArchiveError::other("unsupported Zip archive: no spanning")},
      {ZipError::invalid_password(), ArchiveError::wrong_password()},
      {ZipError::unsupported_method(99), ArchiveError::other("compression method not supported: 99")},
      {ZipError::file_not_found(), ArchiveError::other("specified file not found in archive")},
      {ZipError::size_exceeds(10, 5), ArchiveError::other("decompressed size 10 exceeds limit 5")},
      {ZipError::size_not_declared(),
       ArchiveError::other("decompressed size is unknown, so a size limit cannot be checked")},
      {ZipError::from_io(IoError::make(IoErrorKind::InvalidData, zip::kInvalidChecksum)),
       ArchiveError::io("Invalid checksum")},
      {ZipError::from_io(IoError::cancelled()), ArchiveError::cancelled()},
  };
  for (const auto& c : cases) EXPECT_EQ(error_from_zip(c.in), c.out) << c.in.text();
}

// password_required gives the same text as unsupported(kPasswordRequired). Replacing the detail
// with "x" still maps to need_password, so the mapping decides this case from something other than
// the detail text.
TEST(ZipFailures, MissingPasswordIsItsOwnKind) {
  ZipError e = ZipError::password_required();
  EXPECT_EQ(e.text(), "unsupported Zip archive: Password required to decrypt file");
  e.detail = "x";
  EXPECT_EQ(error_from_zip(e), ArchiveError::need_password());
}

}  // namespace
}  // namespace hz
