// Path helpers of the command layer, on path texts: parent, file name and
// join by the platform's rules, the folder name for an archive's contents,
// and the free-name rule that numbers the whole name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hz::app {

// The path less its last component: "" for a bare name, none for a root or
// an empty path. Trailing separators do not count.
std::optional<std::string> parent_text(const std::string& path);
// The last component; none for a root, an empty path or one ending in "..".
std::optional<std::string> file_name_text(const std::string& path);
// `base` appended to `dir`, with a separator unless `dir` is empty or ends
// in one; an absolute `base` replaces `dir`.
std::string join_text(const std::string& dir, const std::string& base);
// Is there anything at the path (links followed)?
bool path_exists(const std::string& path);

// The folder name for an archive's contents: the file name less a known
// archive suffix (".tar.gz", ".zip.001", ...) or else less its extension;
// "Extracted" when the path has no file name.
std::string archive_base_name(const std::string& path);
// The path when nothing is there, else the first free "<path> (n)", n >= 2.
std::string unique_path(const std::string& path);
std::vector<std::filesystem::path> to_source_list(const std::vector<std::string>& sources);

}  // namespace hz::app
