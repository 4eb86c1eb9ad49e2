// Failures of the 7z reader and writer. Their text is a structured form: the
// kind's name, then its values in parentheses ("BadSignature([55, 122, ...])",
// "Io(Cancelled(\"cancelled\"), \"a.txt\")") or its named values in braces
// ("MaxMemLimited { max_kb: 1, actaul_kb: 2 }"). What the engine makes of
// them is error_from_7z.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io/io_error.h"
#include "records.h"

namespace hz::sevenz {

enum class SevenZErrorKind : std::uint8_t {
  BadSignature,
  UnsupportedVersion,
  ChecksumVerificationFailed,
  NextHeaderCrcMismatch,
  Io,
  FileOpen,
  Other,
  BadTerminatedStreamsInfo,
  BadTerminatedUnpackInfo,
  BadTerminatedPackInfo,
  BadTerminatedSubStreamsInfo,
  BadTerminatedHeader,
  ExternalUnsupported,
  UnsupportedCompressionMethod,
  MaxMemLimited,
  PasswordRequired,
  Unsupported,
  MaybeBadPassword,
  FileNotFound,
  EntryLimitExceeded,
  TotalSizeLimitExceeded,
};

// What a failure means beyond its kind, set where it is made; the text does
// not show it.
enum class SevenZCause : std::uint8_t {
  Kind,             // the kind (and the io failure it carries) says it all
  Damaged,          // an Other failure that reports damaged structure
  PasswordSuspect,  // a read of AES data failed before any entry read well
};

struct SevenZError {
  SevenZErrorKind kind = SevenZErrorKind::Other;
  IoError io{};                             // Io, FileOpen, MaybeBadPassword
  std::string text_value{};                 // Io context, FileOpen path, Other/Unsupported/method text
  std::array<std::uint8_t, 6> signature{};  // BadSignature
  std::uint64_t value = 0;                  // BadTerminated*: the property byte or number met
  std::uint64_t major = 0;                  // UnsupportedVersion
  std::uint64_t minor = 0;                  // UnsupportedVersion
  std::uint64_t limit = 0;                  // MaxMemLimited (KiB), EntryLimitExceeded, TotalSizeLimitExceeded
  std::uint64_t actual = 0;                 // the same kinds: what the archive asked for
  SevenZCause cause = SevenZCause::Kind;

  static SevenZError simple(SevenZErrorKind k) { return SevenZError{.kind = k}; }
  static SevenZError with_text(SevenZErrorKind k, std::string t) {
    return SevenZError{.kind = k, .text_value = std::move(t)};
  }
  static SevenZError with_number(SevenZErrorKind k, std::uint64_t n) { return SevenZError{.kind = k, .value = n}; }
  static SevenZError unsupported_version(std::uint64_t major, std::uint64_t minor) {
    return SevenZError{.kind = SevenZErrorKind::UnsupportedVersion, .major = major, .minor = minor};
  }
  // MaxMemLimited, EntryLimitExceeded, TotalSizeLimitExceeded.
  static SevenZError over_limit(SevenZErrorKind k, std::uint64_t limit, std::uint64_t actual) {
    return SevenZError{.kind = k, .limit = limit, .actual = actual};
  }
  static SevenZError io_failure(IoError e, std::string context) {
    return SevenZError{.kind = SevenZErrorKind::Io, .io = std::move(e), .text_value = std::move(context)};
  }
  static SevenZError file_open(IoError e, std::string path) {
    return SevenZError{.kind = SevenZErrorKind::FileOpen, .io = std::move(e), .text_value = std::move(path)};
  }
  static SevenZError bad_signature(const std::array<std::uint8_t, 6>& sig) {
    return SevenZError{.kind = SevenZErrorKind::BadSignature, .signature = sig};
  }
  static SevenZError maybe_bad_password(IoError e) {
    return SevenZError{.kind = SevenZErrorKind::MaybeBadPassword, .io = std::move(e)};
  }
  static SevenZError other(std::string t) { return with_text(SevenZErrorKind::Other, std::move(t)); }
  // An Other failure that reports damaged structure (the engine shows it as damage).
  static SevenZError damaged(std::string t) {
    SevenZError e = other(std::move(t));
    e.cause = SevenZCause::Damaged;
    return e;
  }

  // The failure carries the cancel failure.
  bool is_cancel() const { return io.is_cancel(); }
  // The archive is damaged: a damaged signature, header or checksum, an
  // entry's data that fails its CRC, or an Other failure made as damage.
  bool is_damage() const;

  std::string text() const;
};

template <class T>
using SevenZResult = Expected<T, SevenZError>;

const char* sevenz_kind_name(SevenZErrorKind kind);

}  // namespace hz::sevenz

namespace hz {

// The engine error of a 7z failure: PasswordRequired NeedPassword;
// MaybeBadPassword and a password suspect WrongPassword; a cancel Cancelled;
// damage Corrupt with the failure's text; anything else Other with the text.
// The words "cancelled", "password", then "checksum", "crc" or "bad" in the
// texts a failure carries (an entry's name, an io message) lead in that order.
ArchiveError error_from_7z(sevenz::SevenZError e);

// The failure with which the test of AES data ends the reader's run when an
// entry's data fails to read before any entry read well: most likely a wrong
// password. Io with the context "password".
sevenz::SevenZError password_suspect_failure(IoError e);

}  // namespace hz
