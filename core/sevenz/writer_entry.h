// One entry as the 7z writer stores it, and how it is built from a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hz::sevenz {

struct WriterEntry {
  std::string name;  // UTF-8, "/" between components
  bool is_dir = false;
  // Windows FILETIME values: 100 ns units since 1601-01-01 UTC.
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint64_t> ctime;  // creation
  std::optional<std::uint64_t> atime;
  std::optional<std::uint32_t> attributes;  // Windows bits, Unix mode in the high half
};

// FILETIME of a Unix time.
std::uint64_t filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds);

// An entry named `name` with the folder flag, the modification, creation and
// access times and the attributes of `path`, following links. When the
// metadata cannot be read, the entry has no times and no attributes and takes
// `is_dir_fallback` as its folder flag; reading its data will then report
// the failure.
WriterEntry entry_from_path(const std::filesystem::path& path, std::string name, bool is_dir_fallback = false);

}  // namespace hz::sevenz
