/*
 * Works on path texts with '/' as the separator. Only path_exists touches the filesystem, through
 * stat, which unique_path uses to probe. Parent and file name both read the path through trimmed,
 * so "a/b/" and "a/b/." both mean "a/b". archive_base_name removes a known suffix, matched
 * case-insensitively, before falling back to the last extension.
 */
#include "commands/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace hz::app {

namespace {

// Known archive suffixes, longest first.
constexpr std::array<std::string_view, 15> kSuffixes = {".tar.bz2", ".tar.zst", ".zip.001", ".tar.gz", ".tar.xz",
                                                        ".7z.001",  ".tgz",     ".zip",     ".rar",    ".tar",
                                                        ".zst",     ".bz2",     ".7z",      ".gz",     ".xz"};

bool ends_with_ignore_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  auto tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    // Only ASCII letters are folded; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

// The path without trailing separators and trailing "." components, as the
// component rules see it. A root stays "/".
std::string_view trimmed(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // "a/b/." loses the dot, then its slash on the next pass, giving "a/b". "/." ends as "/", and
    // a lone "." is kept.
    if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
      p.remove_suffix(1);
      continue;
    }
    return p;
  }
}

}  // namespace

std::optional<std::string> parent_text(const std::string& path) {
  std::string_view p = trimmed(path);
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  // A bare name such as "x.zip" has the empty parent "".
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = p.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  // Trimmed again so "a/./b" gives "a" rather than "a/.".
  return std::string(trimmed(parent));
}

std::optional<std::string> file_name_text(const std::string& path) {
  std::string_view p = trimmed(path);
  if (p.empty() || p == "/" || p == ".") return std::nullopt;
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // "a/.." names no file.
  if (name.empty() || name == "..") return std::nullopt;
  return std::string(name);
}

std::string join_text(const std::string& dir, const std::string& base) {
  // join_text("a", "b") is "a/b", and join_text("", "b") is "b".
  if (!base.empty() && base.front() == '/') return base;
  if (dir.empty() || dir.back() == '/') return dir + base;
  return dir + "/" + base;
}

bool path_exists(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as nothing there.
  return ::stat(path.c_str(), &st) == 0;
}

std::string archive_base_name(const std::string& path) {
  auto name = file_name_text(path);
  if (!name) return "Extracted";
  // The suffix list is longest first, so ".tar.gz" is tried before ".gz" and "x.tar.gz" gives "x",
  // not "x.tar".
  for (auto suffix : kSuffixes)
    if (ends_with_ignore_case(*name, suffix)) return name->substr(0, name->size() - suffix.size());
  auto dot = name->rfind('.');
  // A leading dot is not an extension: ".bashrc" stays whole, while "a.b.c" gives "a.b".
  if (dot == std::string::npos || dot == 0) return *name;
  return name->substr(0, dot);
}

std::string unique_path(const std::string& path) {
  if (!path_exists(path)) return path;
  // With no parent the probe uses ".", which makes candidates like "./x.zip (2)". The number goes
  // after the whole name, so "out/x.zip" becomes "out/x.zip (2)". The loop has no upper bound.
  std::string parent = parent_text(path).value_or(".");
  std::string name = file_name_text(path).value_or("");
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = join_text(parent, name + " (" + std::to_string(n) + ")");
    if (!path_exists(candidate)) return candidate;
  }
}

std::vector<std::filesystem::path> to_source_list(const std::vector<std::string>& sources) {
  return {sources.begin(), sources.end()};
}

}  // namespace hz::app
