#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

const char* sevenz_kind_name(SevenZErrorKind kind) {
  switch (kind) {
    case SevenZErrorKind::BadSignature: return "BadSignature";
    case SevenZErrorKind::UnsupportedVersion: return "UnsupportedVersion";
    case SevenZErrorKind::ChecksumVerificationFailed: return "ChecksumVerificationFailed";
    case SevenZErrorKind::NextHeaderCrcMismatch: return "NextHeaderCrcMismatch";
    case SevenZErrorKind::Io: return "Io";
    case SevenZErrorKind::FileOpen: return "FileOpen";
    case SevenZErrorKind::Other: return "Other";
    case SevenZErrorKind::BadTerminatedStreamsInfo: return "BadTerminatedStreamsInfo";
    case SevenZErrorKind::BadTerminatedUnpackInfo: return "BadTerminatedUnpackInfo";
    case SevenZErrorKind::BadTerminatedPackInfo: return "BadTerminatedPackInfo";
    case SevenZErrorKind::BadTerminatedSubStreamsInfo: return "BadTerminatedSubStreamsInfo";
    case SevenZErrorKind::BadTerminatedHeader: return "BadTerminatedHeader";
    case SevenZErrorKind::ExternalUnsupported: return "ExternalUnsupported";
    case SevenZErrorKind::UnsupportedCompressionMethod: return "UnsupportedCompressionMethod";
    case SevenZErrorKind::MaxMemLimited: return "MaxMemLimited";
    case SevenZErrorKind::PasswordRequired: return "PasswordRequired";
    case SevenZErrorKind::Unsupported: return "Unsupported";
    case SevenZErrorKind::MaybeBadPassword: return "MaybeBadPassword";
    case SevenZErrorKind::FileNotFound: return "FileNotFound";
    case SevenZErrorKind::EntryLimitExceeded: return "EntryLimitExceeded";
    case SevenZErrorKind::TotalSizeLimitExceeded: return "TotalSizeLimitExceeded";
  }
  return "Other";
}

namespace {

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
    case SevenZErrorKind::BadSignature: {
      std::string s = name + "([";
      for (std::size_t i = 0; i < signature.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(signature[i]);
      }
      return s + "])";
    }
    case SevenZErrorKind::UnsupportedVersion:
      return name + " { major: " + std::to_string(a) + ", minor: " + std::to_string(b) + " }";
    case SevenZErrorKind::Io:
    case SevenZErrorKind::FileOpen: return name + "(" + io_value(io) + ", " + quoted(text_value) + ")";
    case SevenZErrorKind::Other:
    case SevenZErrorKind::UnsupportedCompressionMethod:
    case SevenZErrorKind::Unsupported: return name + "(" + quoted(text_value) + ")";
    case SevenZErrorKind::BadTerminatedStreamsInfo:
    case SevenZErrorKind::BadTerminatedPackInfo:
    case SevenZErrorKind::BadTerminatedHeader: return name + "(" + std::to_string(a) + ")";
    case SevenZErrorKind::MaxMemLimited:
      return name + " { max_kb: " + std::to_string(a) + ", actaul_kb: " + std::to_string(b) + " }";
    case SevenZErrorKind::MaybeBadPassword: return name + "(" + io_value(io) + ")";
    case SevenZErrorKind::EntryLimitExceeded:
    case SevenZErrorKind::TotalSizeLimitExceeded:
      return name + " { max: " + std::to_string(a) + ", actual: " + std::to_string(b) + " }";
    default: return name;
  }
}

}  // namespace hz::sevenz
