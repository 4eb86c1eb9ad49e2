/*
 * Names each SevenZErrorKind, renders a SevenZError as text with the fields its kind carries, and
 * decides which failures count as damage. error_from_7z maps a SevenZError to an ArchiveError by a
 * fixed precedence: explicit password kinds, then cancellation, then words found in the carried
 * texts and the password-suspect cause, then damage, and otherwise a generic failure.
 * password_suspect_failure sets the cause that steers an io failure to the wrong-password result.
 */
#include "sevenz/sevenz_error.h"

#include <algorithm>

#include "failure_words.h"

namespace hz::sevenz {

const char* sevenz_kind_name(SevenZErrorKind kind) {
  switch (kind) {
    case SevenZErrorKind::BadSignature:
      return "BadSignature";
    case SevenZErrorKind::UnsupportedVersion:
      return "UnsupportedVersion";
    case SevenZErrorKind::ChecksumVerificationFailed:
      return "ChecksumVerificationFailed";
    case SevenZErrorKind::NextHeaderCrcMismatch:
      return "NextHeaderCrcMismatch";
    case SevenZErrorKind::Io:
      return "Io";
    case SevenZErrorKind::FileOpen:
      return "FileOpen";
    case SevenZErrorKind::Other:
      return "Other";
    case SevenZErrorKind::BadTerminatedStreamsInfo:
      return "BadTerminatedStreamsInfo";
    case SevenZErrorKind::BadTerminatedUnpackInfo:
      return "BadTerminatedUnpackInfo";
    case SevenZErrorKind::BadTerminatedPackInfo:
      return "BadTerminatedPackInfo";
    case SevenZErrorKind::BadTerminatedSubStreamsInfo:
      return "BadTerminatedSubStreamsInfo";
    case SevenZErrorKind::BadTerminatedHeader:
      return "BadTerminatedHeader";
    case SevenZErrorKind::ExternalUnsupported:
      return "ExternalUnsupported";
    case SevenZErrorKind::UnsupportedCompressionMethod:
      return "UnsupportedCompressionMethod";
    case SevenZErrorKind::MaxMemLimited:
      return "MaxMemLimited";
    case SevenZErrorKind::PasswordRequired:
      return "PasswordRequired";
    case SevenZErrorKind::Unsupported:
      return "Unsupported";
    case SevenZErrorKind::MaybeBadPassword:
      return "MaybeBadPassword";
    case SevenZErrorKind::FileNotFound:
      return "FileNotFound";
    case SevenZErrorKind::EntryLimitExceeded:
      return "EntryLimitExceeded";
    case SevenZErrorKind::TotalSizeLimitExceeded:
      return "TotalSizeLimitExceeded";
  }
  // Reached only by a value outside the enumerators, which is also named Other.
  return "Other";
}

namespace {

// Wraps the text in double quotes and puts a backslash before each quote or backslash, so a"b
// becomes "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string io_value(const IoError& e) { return std::string(io_kind_name(e.kind)) + "(" + quoted(e.text()) + ")"; }

}  // namespace

std::string SevenZError::text() const {
  std::string name = sevenz_kind_name(kind);
  switch (kind) {
    // The signature bytes are listed as decimal numbers, for example BadSignature([1, 2]).
    case SevenZErrorKind::BadSignature: {
      std::string s = name + "([";
      for (std::size_t i = 0; i < signature.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(signature[i]);
      }
      return s + "])";
    }
    case SevenZErrorKind::UnsupportedVersion:
      return name + " { major: " + std::to_string(major) + ", minor: " + std::to_string(minor) + " }";
    case SevenZErrorKind::Io:
    case SevenZErrorKind::FileOpen:
      return name + "(" + io_value(io) + ", " + quoted(text_value) + ")";
    case SevenZErrorKind::Other:
    case SevenZErrorKind::UnsupportedCompressionMethod:
    case SevenZErrorKind::Unsupported:
      return name + "(" + quoted(text_value) + ")";
    case SevenZErrorKind::BadTerminatedStreamsInfo:
    case SevenZErrorKind::BadTerminatedPackInfo:
    case SevenZErrorKind::BadTerminatedHeader:
      return name + "(" + std::to_string(value) + ")";
    case SevenZErrorKind::MaxMemLimited:
      return name + " { max_kb: " + std::to_string(limit) + ", actaul_kb: " + std::to_string(actual) + " }";
    case SevenZErrorKind::MaybeBadPassword:
      return name + "(" + io_value(io) + ")";
    case SevenZErrorKind::EntryLimitExceeded:
    case SevenZErrorKind::TotalSizeLimitExceeded:
      return name + " { max: " + std::to_string(limit) + ", actual: " + std::to_string(actual) + " }";
    default:
      return name;
  }
}

// The BadTerminated kinds and the signature and CRC failures always count as damage. Io and
// FileOpen count only when the wrapped IoError is a checksum mismatch, and every other kind relies
// on its cause field.
bool SevenZError::is_damage() const {
  switch (kind) {
    case SevenZErrorKind::BadSignature:
    case SevenZErrorKind::ChecksumVerificationFailed:
    case SevenZErrorKind::NextHeaderCrcMismatch:
    case SevenZErrorKind::BadTerminatedStreamsInfo:
    case SevenZErrorKind::BadTerminatedUnpackInfo:
    case SevenZErrorKind::BadTerminatedPackInfo:
    case SevenZErrorKind::BadTerminatedSubStreamsInfo:
    case SevenZErrorKind::BadTerminatedHeader:
      return true;
    case SevenZErrorKind::Io:
    case SevenZErrorKind::FileOpen:
      return io.is_checksum_mismatch();
    default:
      return cause == SevenZCause::Damaged;
  }
}

}  // namespace hz::sevenz

namespace hz {

namespace {

using sevenz::SevenZCause;
using sevenz::SevenZError;
using sevenz::SevenZErrorKind;

// The words honoured in a carried text, weakest first.
enum class Word : std::uint8_t { None, Damage, Password, Cancel };

// The checks run strongest first, so a text naming both a cancel word and a password word yields
// Cancel.
Word word_in(std::string_view text) {
  if (text.empty()) return Word::None;
  if (mentions_word(text, kCancelWord)) return Word::Cancel;
  if (mentions_word(text, kPasswordWord)) return Word::Password;
  for (std::string_view w : kDamageWords)
    if (mentions_word(text, w)) return Word::Damage;
  return Word::None;
}

// The strongest word in the texts the failure carries and shows: its text
// value (an entry's name, a path, a message) and its io failure's message.
Word carried_word(const SevenZError& e) {
  switch (e.kind) {
    case SevenZErrorKind::Io:
    case SevenZErrorKind::FileOpen:
      // Word is ordered from weakest to strongest, which lets std::max pick the stronger result of
      // the two texts.
      return std::max(word_in(e.text_value), word_in(e.io.text()));
    case SevenZErrorKind::Other:
    case SevenZErrorKind::UnsupportedCompressionMethod:
    case SevenZErrorKind::Unsupported:
      return word_in(e.text_value);
    default:
      return Word::None;  // nothing but numbers
  }
}

}  // namespace

// The order matters: an explicit password kind wins over everything, a cancel flag or cancel word
// wins over password hints, and a password hint wins over damage. For example, an Io failure whose
// text holds both a password word and a damage word becomes wrong_password, not corrupt.
ArchiveError error_from_7z(SevenZError e) {
  if (e.kind == SevenZErrorKind::PasswordRequired) return ArchiveError::need_password();
  if (e.kind == SevenZErrorKind::MaybeBadPassword) return ArchiveError::wrong_password();
  if (e.is_cancel()) return ArchiveError::cancelled();
  const Word word = carried_word(e);
  if (word == Word::Cancel) return ArchiveError::cancelled();
  if (e.cause == SevenZCause::PasswordSuspect || word == Word::Password) return ArchiveError::wrong_password();
  if (e.is_damage() || word == Word::Damage) return ArchiveError::corrupt(e.text());
  return ArchiveError::other(e.text());
}

// The io failure is tagged "password" and its cause set to PasswordSuspect, so error_from_7z
// reports it as a wrong password unless its texts carry a cancel word.
SevenZError password_suspect_failure(IoError e) {
  SevenZError f = SevenZError::io_failure(std::move(e), "password");
  f.cause = SevenZCause::PasswordSuspect;
  return f;
}

}  // namespace hz
