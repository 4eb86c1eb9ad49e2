#include "read/placement.h"

#include <vector>

#include "io/buffered.h"
#include "io/file.h"
#include "read/entry_walker.h"

namespace hz {

namespace fs = std::filesystem;

std::optional<SelectionSet> make_selection(const std::optional<std::vector<std::string>>& only) {
  if (!only) return std::nullopt;
  SelectionSet set;
  for (const auto& p : *only) set.insert(normalize_entry_name(p));
  return set;
}

bool is_selected(const std::optional<SelectionSet>& selection, std::string_view name) {
  if (!selection) return true;
  if (selection->empty()) return false;
  std::string n = normalize_entry_name(name);
  if (selection->count(n)) return true;
  for (std::size_t i = n.size(); i-- > 0;)
    if (n[i] == '/' && selection->count(n.substr(0, i))) return true;
  return false;
}

std::optional<fs::path> safe_entry_path(const fs::path& dest, std::string_view name) {
  // The system cuts a name at its first NUL: "a\0b" would be written as
  // "a", and "\0b" as the destination itself.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  // Roots, network or device prefixes ("//server") and drive prefixes
  // ("C:x", "C:/x") would leave the destination on some system: refuse them
  // wherever the archive came from.
  if (!n.empty() && n[0] == '/') return std::nullopt;
  if (n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    return std::nullopt;
  fs::path out = dest;
  bool appended = false;
  std::size_t start = 0;
  while (start <= n.size()) {
    std::size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    std::string_view comp(n.data() + start, end - start);
    start = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return std::nullopt;
    out /= std::string(comp);
    appended = true;
  }
  if (!appended) return std::nullopt;
  return out;
}

namespace {

bool something_there(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

IoResult<std::optional<fs::path>> resolve_conflict(const fs::path& target, OverwritePolicy policy,
                                                   const Progress& progress) {
  if (!something_there(target)) return target;
  if (policy == OverwritePolicy::Replace) return target;
  if (policy == OverwritePolicy::Skip) return std::nullopt;

  std::string file = target.filename().string();
  std::string stem = file;
  std::optional<std::string> ext;
  auto dot = file.rfind('.');
  if (file != ".." && dot != std::string::npos && dot != 0) {
    stem = file.substr(0, dot);
    ext = file.substr(dot + 1);
  }
  std::string suffix = ext ? "." + *ext : "";
  fs::path parent = target.parent_path();
  for (std::uint64_t n = 2;; ++n) {
    HZ_TRY(check_cancel(progress));
    fs::path candidate = parent / (stem + " (" + std::to_string(n) + ")" + suffix);
    if (!something_there(candidate)) return candidate;
  }
}

IoResult<void> write_entry_file(Reader& reader, const fs::path& path, const Progress& progress) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return unexpected(io_error_from(ec));
  }
  auto file = HZ_TRY(FileWriter::create(path));
  BufferedWriter out(std::move(file), 256 * 1024);
  auto copied = copy_checked(reader, out, progress);
  if (!copied) {
    // What was decoded before the failure reaches the file: a caller that
    // keeps a partly written file keeps all of it.
    (void)out.flush();
    return copied;
  }
  return out.flush();
}

ArchiveError discard_failed_output(const fs::path& path, ArchiveError error) {
  std::error_code ec;
  fs::remove(path, ec);
  return error;
}

}  // namespace hz
