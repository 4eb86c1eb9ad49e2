// Failures of the ZIP reader and writer, with their display texts, and what
// the engine makes of them (error_from_zip).
#pragma once

#include <cstdint>
#include <string>

#include "io/io_error.h"
#include "records.h"

namespace hz::zip {

enum class ZipErrorKind : std::uint8_t {
  Io,
  InvalidArchive,
  UnsupportedArchive,
  FileNotFound,
  InvalidPassword,
  UnsupportedCompressionMethod,
  DecompressedSizeExceedsLimit,
  DecompressedSizeNotDeclared,
};

struct ZipError {
  ZipErrorKind kind = ZipErrorKind::Io;
  IoError io;                   // Io
  std::string detail;           // InvalidArchive, UnsupportedArchive; also the name of a duplicate
  std::uint64_t value = 0;      // the method number, or the decompressed size
  std::uint64_t limit = 0;      // the size limit
  bool needs_password = false;  // UnsupportedArchive: an encrypted entry opened without a password

  static ZipError from_io(IoError e) { return ZipError{ZipErrorKind::Io, std::move(e), {}, 0, 0}; }
  static ZipError invalid(std::string d) { return ZipError{ZipErrorKind::InvalidArchive, {}, std::move(d), 0, 0}; }
  static ZipError unsupported(std::string d) {
    return ZipError{ZipErrorKind::UnsupportedArchive, {}, std::move(d), 0, 0};
  }
  // An encrypted entry opened without a password: unsupported, with kPasswordRequired.
  static ZipError password_required();
  static ZipError file_not_found() { return ZipError{ZipErrorKind::FileNotFound, {}, {}, 0, 0}; }
  static ZipError invalid_password() { return ZipError{ZipErrorKind::InvalidPassword, {}, {}, 0, 0}; }
  static ZipError unsupported_method(std::uint16_t m) {
    return ZipError{ZipErrorKind::UnsupportedCompressionMethod, {}, {}, m, 0};
  }
  static ZipError size_exceeds(std::uint64_t size, std::uint64_t lim) {
    return ZipError{ZipErrorKind::DecompressedSizeExceedsLimit, {}, {}, size, lim};
  }
  static ZipError size_not_declared() { return ZipError{ZipErrorKind::DecompressedSizeNotDeclared, {}, {}, 0, 0}; }

  std::string text() const {
    switch (kind) {
      case ZipErrorKind::Io:
        return "i/o error: " + io.text();
      case ZipErrorKind::InvalidArchive:
        return "invalid Zip archive: " + detail;
      case ZipErrorKind::UnsupportedArchive:
        return "unsupported Zip archive: " + detail;
      case ZipErrorKind::FileNotFound:
        return "specified file not found in archive";
      case ZipErrorKind::InvalidPassword:
        return "provided password is incorrect";
      case ZipErrorKind::UnsupportedCompressionMethod:
        return "compression method not supported: " + std::to_string(value);
      case ZipErrorKind::DecompressedSizeExceedsLimit:
        return "decompressed size " + std::to_string(value) + " exceeds limit " + std::to_string(limit);
      case ZipErrorKind::DecompressedSizeNotDeclared:
        return "decompressed size is unknown, so a size limit cannot be checked";
    }
    return {};
  }
};

template <class T>
using ZipResult = Expected<T, ZipError>;

// Detail texts the reader uses.
inline constexpr const char* kPasswordRequired = "Password required to decrypt file";
inline constexpr const char* kInvalidChecksum = "Invalid checksum";
inline constexpr const char* kLargerThanDeclared = "File is larger than its declared uncompressed size";
inline constexpr const char* kSmallerThanDeclared = "File is smaller than its declared uncompressed size";
inline constexpr const char* kDataBeyondEnd = "Entry data extends beyond the end of the archive";
inline constexpr const char* kDataOverlaps = "Entry data overlaps another entry or the central directory";

inline ZipError ZipError::password_required() {
  ZipError e = unsupported(kPasswordRequired);
  e.needs_password = true;
  return e;
}

}  // namespace hz::zip

namespace hz {

// The engine error of a ZIP failure: an io failure as error_from_io; an
// invalid archive Corrupt with the detail alone; a missing password
// NeedPassword, a rejected one WrongPassword; anything else Other with the
// failure's text.
ArchiveError error_from_zip(zip::ZipError e);

}  // namespace hz
