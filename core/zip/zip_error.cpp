/*
 * Maps a ZIP reader or writer failure to the engine's ArchiveError by the failure's kind.
 */
#include "zip/zip_error.h"

#include "failure_words.h"

namespace hz {

ArchiveError error_from_zip(zip::ZipError e) {
  using zip::ZipErrorKind;
  switch (e.kind) {
    case ZipErrorKind::Io:
      return error_from_io(std::move(e.io));
    case ZipErrorKind::InvalidArchive:
      return ArchiveError::corrupt(std::move(e.detail));
    case ZipErrorKind::InvalidPassword:
      return ArchiveError::wrong_password();
    case ZipErrorKind::UnsupportedArchive:
      // An unsupported archive counts as needing a password when password_required set the flag or
      // its detail mentions kPasswordWord; otherwise it falls through to Other.
      if (e.needs_password || mentions_word(e.detail, kPasswordWord)) return ArchiveError::need_password();
      break;
    default:
      break;
  }
  return ArchiveError::other(e.text());
}

}  // namespace hz
