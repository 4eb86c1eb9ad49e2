#include "records.h"

#include <locale.h>
#include <wctype.h>

#include <array>

namespace hz {

namespace {

constexpr std::array<std::string_view, kArchiveFormatCount> kNames = {
    "zip", "7z", "rar", "tar", "tar-gz", "tar-xz", "tar-zst", "tar-bz2", "gz", "xz", "zst", "bz2"};
constexpr std::array<std::string_view, kArchiveFormatCount> kExtensions = {
    "zip", "7z", "rar", "tar", "tar.gz", "tar.xz", "tar.zst", "tar.bz2", "gz", "xz", "zst", "bz2"};

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

std::string_view format_name(ArchiveFormat f) { return kNames[static_cast<std::size_t>(f)]; }
std::string_view format_extension(ArchiveFormat f) { return kExtensions[static_cast<std::size_t>(f)]; }

std::optional<ArchiveFormat> format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ArchiveFormat>(i);
  return std::nullopt;
}

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    int len = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c = b & (0x3F >> (len - 1));
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale())));
    i += len;
  }
  return out;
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

bool mentions_word(std::string_view text, std::string_view word) {
  return to_lower_unicode(text).find(word) != std::string::npos;
}

ArchiveError error_from_io(IoError e) {
  if (e.is_cancel()) return ArchiveError::cancelled();
  std::string text = e.text();
  if (mentions_word(text, "cancelled")) return ArchiveError::cancelled();
  if (mentions_word(text, "password")) return ArchiveError::wrong_password();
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
