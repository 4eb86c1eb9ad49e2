#include "write/name_suggestion.h"

#include "write/path_text.h"

namespace hz {

namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// Anything under the path, a dangling link included; metadata that cannot be
// read counts as free.
bool occupied(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// The path's last component, or nothing for a root, "." and "..".
fs::path last_name(const fs::path& p) {
  fs::path name = p.filename();
  if (name == "." || name == "..") return {};
  return name;
}

// The name the archive is called after, before its extension.
std::string base_name(const std::vector<fs::path>& sources) {
  std::string base;
  if (sources.size() == 1) {
    fs::path name = last_name(sources.front());
    base = is_folder(sources.front()) ? name.string() : name.stem().string();
  } else if (!sources.empty()) {
    base = last_name(without_trailing_separators(sources.front().parent_path())).string();
  }
  return base.empty() ? "Archive" : base;
}

}  // namespace

std::string suggest_archive_path(const std::vector<fs::path>& given, ArchiveFormat format) {
  std::vector<fs::path> sources;
  for (const auto& s : given) sources.push_back(without_trailing_separators(s));
  fs::path folder = !sources.empty() && sources.front().has_parent_path() ? sources.front().parent_path() : ".";
  std::string base = base_name(sources);
  std::string ext(format_extension(format));
  fs::path candidate = folder / (base + "." + ext);
  for (std::uint64_t n = 2; occupied(candidate); ++n) {
    candidate = folder / (base + " (" + std::to_string(n) + ")." + ext);
  }
  return candidate.string();
}

}  // namespace hz
