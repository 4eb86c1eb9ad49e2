/*
 * Names, describes and classifies io failure kinds and builds failure texts. io_kind_from_errno
 * maps a fixed set of errno values onto kinds, with Other as the fallback. from_errno keeps the
 * original code next to that kind. text() prefers the system's wording for a code over the stored
 * message and the kind's description.
 */
#include "io/io_error.h"

#include <cerrno>
#include <cstring>

namespace hz {

// Each switch covers every kind, so the trailing return runs only for a value outside the
// enumeration, such as one made by a cast.
const char* io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::StorageFull:
      return "StorageFull";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
    case IoErrorKind::Cancelled:
      return "Cancelled";
  }
  return "Other";
}

// These are the lower-case fallback texts that text() uses when a failure has neither a code nor a
// message.
const char* io_kind_description(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::AlreadyExists:
      return "entity already exists";
    case IoErrorKind::Interrupted:
      return "operation interrupted";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::BrokenPipe:
      return "broken pipe";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::StorageFull:
      return "no storage space";
    case IoErrorKind::IsADirectory:
      return "is a directory";
    case IoErrorKind::NotADirectory:
      return "not a directory";
    case IoErrorKind::Unsupported:
      return "unsupported";
    case IoErrorKind::OutOfMemory:
      return "out of memory";
    case IoErrorKind::Other:
      return "other error";
    case IoErrorKind::Cancelled:
      return "cancelled";
  }
  return "other error";
}

// Several codes share a kind (EACCES with EPERM, ENOSPC with EDQUOT, ENOSYS with EOPNOTSUPP).
// InvalidData, UnexpectedEof, WriteZero and Cancelled never come from an errno.
IoErrorKind io_kind_from_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return IoErrorKind::StorageFull;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    default:
      return IoErrorKind::Other;
  }
}

// The message stays empty, so text() relies on the code. For example, from_errno(ENOENT) gives
// NotFound with os_code holding ENOENT.
IoError IoError::from_errno(int code) { return IoError{io_kind_from_errno(code), code, {}}; }

std::string IoError::text() const {
  // With a code present the message is ignored, so a failure carrying both shows only the system
  // text followed by " (os error N)".
  if (os_code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* s = strerror_r(*os_code, buf, sizeof buf);
    return std::string(s) + " (os error " + std::to_string(*os_code) + ")";
  }
  // Without a code, an empty message falls back to the kind's description, so a bare
  // make(IoErrorKind::OutOfMemory, {}) reads "out of memory".
  if (!message.empty()) return message;
  return io_kind_description(kind);
}

}  // namespace hz
