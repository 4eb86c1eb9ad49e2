// Folder, path and platform facts for the front end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/call.h"

namespace hz::app {

inline constexpr std::uint32_t BUILD_NUMBER = 17;
inline constexpr const char* APP_VERSION = "0.1.0";

struct DirItem {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // seconds since 1970, 0 for earlier times
};

struct PathFacts {
  std::string path;
  bool exists = false;
  bool is_dir = false;
  std::uint64_t size = 0;
};

// The visible entries of a folder, folders first, each group by lower-cased
// name; or the engine error of a folder that cannot be opened.
ArchiveResult<std::vector<DirItem>> read_dir_items(const std::string& path);
ordered_json dir_item_json(const DirItem& item);
PathFacts path_facts(const std::string& path);
json path_facts_json(const PathFacts& facts);
json platform_info_json();
// Full lower-casing of a name, a capital sigma at the end of a word giving
// the final small sigma.
std::string lower_name(const std::string& name);

void list_dir(CommandCall& call);
void path_info(CommandCall& call);
void platform_info(CommandCall& call);
void install_finder_actions(CommandCall& call);

}  // namespace hz::app
