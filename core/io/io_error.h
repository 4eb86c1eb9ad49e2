// The io failure: a kind, an optional system error code and a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "result.h"

namespace hz {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  Interrupted,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  BrokenPipe,
  WriteZero,
  StorageFull,
  IsADirectory,
  NotADirectory,
  Unsupported,
  OutOfMemory,
  Other,
  // Raised by every cancel check that sits inside a read or a write. Kept
  // apart from Interrupted on purpose: nothing may retry it.
  Cancelled,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<int> os_code;
  std::string message;
  // The data failed an integrity check (a CRC or checksum that does not
  // match). Apart from the kind, which texts show as they always were.
  bool checksum_mismatch = false;

  // "<system text> (os error N)" with a code, else the message, else the
  // kind's lower-case description.
  std::string text() const;

  bool is_cancel() const { return kind == IoErrorKind::Cancelled; }
  bool is_checksum_mismatch() const { return checksum_mismatch; }

  static IoError from_errno(int code);
  static IoError make(IoErrorKind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }
  static IoError cancelled() { return make(IoErrorKind::Cancelled, "cancelled"); }
  // Invalid data whose integrity check failed.
  static IoError checksum_failure(std::string message) {
    return IoError{IoErrorKind::InvalidData, std::nullopt, std::move(message), true};
  }
  static IoError unexpected_eof() { return make(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }
};

// The kind's name ("NotFound", "Cancelled", ...), as structured failure texts show it.
const char* io_kind_name(IoErrorKind kind);
// The kind's lower-case description ("entity not found", "permission denied", ...).
const char* io_kind_description(IoErrorKind kind);
// Kind for a system error number.
IoErrorKind io_kind_from_errno(int code);

template <class T>
using IoResult = Expected<T, IoError>;

// The last system error (errno) as an io failure.
inline Unexpected<IoError> last_os_error() { return unexpected(IoError::from_errno(errno)); }

}  // namespace hz
