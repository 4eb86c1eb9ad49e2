#include "records.h"

#include <array>

#include "sevenz/sevenz_error.h"
#include "zip/zip_error.h"

namespace hz {

namespace {

constexpr std::array<std::string_view, kArchiveFormatCount> kNames = {
    "zip", "7z", "rar", "tar", "tar-gz", "tar-xz", "tar-zst", "tar-bz2", "gz", "xz", "zst", "bz2"};
constexpr std::array<std::string_view, kArchiveFormatCount> kExtensions = {
    "zip", "7z", "rar", "tar", "tar.gz", "tar.xz", "tar.zst", "tar.bz2", "gz", "xz", "zst", "bz2"};

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::string_view format_name(ArchiveFormat f) { return kNames[static_cast<std::size_t>(f)]; }
std::string_view format_extension(ArchiveFormat f) { return kExtensions[static_cast<std::size_t>(f)]; }
std::span<const std::string_view> format_names() { return kNames; }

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
  std::string lower = to_lower_unicode(text);
  if (contains(lower, "cancelled")) return ArchiveError::cancelled();
  if (contains(lower, "password")) return ArchiveError::wrong_password();
  return ArchiveError::io(std::move(text));
}

ArchiveError error_from_zip(zip::ZipError e) {
  using zip::ZipErrorKind;
  switch (e.kind) {
    case ZipErrorKind::Io:
      return error_from_io(std::move(e.io));
    case ZipErrorKind::InvalidArchive:
      return ArchiveError::corrupt(std::move(e.detail));
    case ZipErrorKind::UnsupportedArchive:
      if (contains(to_lower_unicode(e.detail), "password")) return ArchiveError::need_password();
      break;
    case ZipErrorKind::InvalidPassword:
      return ArchiveError::wrong_password();
    default:
      break;
  }
  return ArchiveError::other(e.text());
}

ArchiveError error_from_7z(sevenz::SevenZError e) {
  using sevenz::SevenZErrorKind;
  if (e.kind == SevenZErrorKind::PasswordRequired) return ArchiveError::need_password();
  if (e.kind == SevenZErrorKind::MaybeBadPassword) return ArchiveError::wrong_password();
  std::string text = e.text();
  std::string lower = to_lower_unicode(text);
  if (contains(lower, "cancelled")) return ArchiveError::cancelled();
  if (contains(lower, "password")) return ArchiveError::wrong_password();
  if (contains(lower, "checksum") || contains(lower, "crc") || contains(lower, "bad"))
    return ArchiveError::corrupt(std::move(text));
  return ArchiveError::other(std::move(text));
}

std::string rar_code_text(int code, RarStage stage) {
  switch (code) {
    case 10:
      return "Archive end";
    case 11:
      return "Not enough memory";
    case 12:
      return stage == RarStage::Open         ? "Archive header damaged"
             : stage == RarStage::ReadHeader ? "File header damaged"
                                             : "File CRC error";
    case 13:
      return "Not a RAR archive";
    case 14:
      return stage == RarStage::Open ? "Unknown encryption" : "Unknown archive format";
    case 15:
      return stage == RarStage::Process ? "Could not open next volume" : "Could not open archive";
    case 16:
      return "Could not create file";
    case 17:
      return "Could not close file";
    case 18:
      return "Read error";
    case 19:
      return "Write error";
    case 20:
      return "Archive comment was truncated to fit to buffer";
    case 22:
      return "Password for encrypted archive not specified";
    case 23:
      return "Cannot open file source for reference record";
    case 24:
      return "Wrong password was specified";
    default:
      return "Unknown error";
  }
}

ArchiveError error_from_rar(int code, RarStage stage) {
  switch (code) {
    case 10:
    case 12:
    case 13:
      return ArchiveError::corrupt(rar_code_text(code, stage));
    case 14:
      return ArchiveError::unsupported();
    case 22:
      return ArchiveError::need_password();
    case 24:
      return ArchiveError::wrong_password();
    default:
      return ArchiveError::other(rar_code_text(code, stage));
  }
}

sevenz::SevenZError password_suspect_failure(IoError e) {
  return sevenz::SevenZError::io_failure(std::move(e), "password");
}

std::string normalize_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace hz
