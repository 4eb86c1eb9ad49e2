/*
 * Strips trailing separators by taking parent_path for as long as the path has no filename but
 * still has a relative part.
 */
#include "write/path_text.h"

namespace hz {

std::filesystem::path without_trailing_separators(std::filesystem::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace hz
