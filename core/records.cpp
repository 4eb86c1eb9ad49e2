/*
 * Shared tables and conversions for archive records: format names and extensions indexed by the
 * format enum's value, the user-facing text for each error kind, the mapping of io failures onto
 * archive errors, and entry-name normalisation.
 */
#include "records.h"

#include <array>

#include "failure_words.h"

namespace hz {

namespace {

// Both tables must follow the order of ArchiveFormat, because a format's value is used directly as
// the index.
constexpr std::array<std::string_view, kArchiveFormatCount> kNames = {
    "zip", "7z", "rar", "tar", "tar-gz", "tar-xz", "tar-zst", "tar-bz2", "gz", "xz", "zst", "bz2"};
constexpr std::array<std::string_view, kArchiveFormatCount> kExtensions = {
    "zip", "7z", "rar", "tar", "tar.gz", "tar.xz", "tar.zst", "tar.bz2", "gz", "xz", "zst", "bz2"};

}  // namespace

std::string_view format_name(ArchiveFormat f) { return kNames[static_cast<std::size_t>(f)]; }
std::string_view format_extension(ArchiveFormat f) { return kExtensions[static_cast<std::size_t>(f)]; }
std::span<const std::string_view> format_names() { return kNames; }

// The match is exact and case-sensitive, and an unknown name gives no format.
std::optional<ArchiveFormat> format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ArchiveFormat>(i);
  return std::nullopt;
}

std::string error_message(const ArchiveError& e) {
  switch (e.kind) {
    case ArchiveErrorKind::NeedPassword:
      return "This archive is password-protected";
    case ArchiveErrorKind::WrongPassword:
      return "Wrong password";
    case ArchiveErrorKind::Unsupported:
      return "Not a supported archive";
    case ArchiveErrorKind::Cancelled:
      return "Cancelled";
    case ArchiveErrorKind::Corrupt:
      return "The archive is damaged: " + e.detail;
    case ArchiveErrorKind::Io:
    case ArchiveErrorKind::Other:
      return e.detail;
  }
  return e.detail;
}

ArchiveError error_from_io(IoError e) {
  if (e.is_cancel()) return ArchiveError::cancelled();
  std::string text = e.text();
  // Text that mentions the cancel word counts as a cancel. It is checked before the password word,
  // so text naming both is a cancel.
  if (mentions_word(text, kCancelWord)) return ArchiveError::cancelled();
  if (mentions_word(text, kPasswordWord)) return ArchiveError::wrong_password();
  return ArchiveError::io(std::move(text));
}

std::string normalize_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace hz
