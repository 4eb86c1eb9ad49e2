// Failures of the 7z reader and writer. Their text is a structured form: the
// kind's name, then its values in parentheses ("BadSignature([55, 122, ...])",
// "Io(Cancelled(\"cancelled\"), \"a.txt\")") or its named values in braces
// ("MaxMemLimited { max_kb: 1, actaul_kb: 2 }").
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io/io_error.h"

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

struct SevenZError {
  SevenZErrorKind kind = SevenZErrorKind::Other;
  IoError io;                           // Io, FileOpen, MaybeBadPassword
  std::string text_value;               // Io context, FileOpen path, Other/Unsupported/method text
  std::array<std::uint8_t, 6> signature{};  // BadSignature
  std::uint64_t a = 0;                  // a byte, a number, major, max_kb, max
  std::uint64_t b = 0;                  // minor, actaul_kb, actual

  static SevenZError simple(SevenZErrorKind k) { return SevenZError{k, {}, {}, {}, 0, 0}; }
  static SevenZError with_text(SevenZErrorKind k, std::string t) { return SevenZError{k, {}, std::move(t), {}, 0, 0}; }
  static SevenZError with_number(SevenZErrorKind k, std::uint64_t n) { return SevenZError{k, {}, {}, {}, n, 0}; }
  static SevenZError with_pair(SevenZErrorKind k, std::uint64_t x, std::uint64_t y) {
    return SevenZError{k, {}, {}, {}, x, y};
  }
  static SevenZError io_failure(IoError e, std::string context) {
    return SevenZError{SevenZErrorKind::Io, std::move(e), std::move(context), {}, 0, 0};
  }
  static SevenZError file_open(IoError e, std::string path) {
    return SevenZError{SevenZErrorKind::FileOpen, std::move(e), std::move(path), {}, 0, 0};
  }
  static SevenZError bad_signature(const std::array<std::uint8_t, 6>& sig) {
    return SevenZError{SevenZErrorKind::BadSignature, {}, {}, sig, 0, 0};
  }
  static SevenZError maybe_bad_password(IoError e) {
    return SevenZError{SevenZErrorKind::MaybeBadPassword, std::move(e), {}, {}, 0, 0};
  }
  static SevenZError other(std::string t) { return with_text(SevenZErrorKind::Other, std::move(t)); }

  std::string text() const;
};

template <class T>
using SevenZResult = Expected<T, SevenZError>;

const char* sevenz_kind_name(SevenZErrorKind kind);

}  // namespace hz::sevenz
