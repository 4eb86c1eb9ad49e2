// One entry that archive creation writes, as the walk of the sources gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hz {

struct SourceEntry {
  std::filesystem::path path;  // the file or folder on disk
  std::string name;            // the name inside the archive (UTF-8, "/" between components)
  std::uint64_t size = 0;      // the file's size when it was walked; 0 for a folder
  bool is_dir = false;

  bool operator==(const SourceEntry&) const = default;
};

using SourceList = std::vector<SourceEntry>;

}  // namespace hz
