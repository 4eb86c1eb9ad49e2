#include "read/read.h"
#include "utf8.h"

namespace hz {

std::string stream_entry_name(const std::filesystem::path& path) {
  std::string component = path.filename().string();
  if (component.empty() || component == ".." || component == ".") return "file";
  auto dot = component.rfind('.');
  std::string name = (dot == std::string::npos || dot == 0) ? component : component.substr(0, dot);
  name = lossy_utf8(name);
  // "..gz" and "...gz" would otherwise name the destination or its parent.
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

}  // namespace hz
