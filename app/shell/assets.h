// The embedded front end: the page's files, Brotli-compressed in the
// program, and the script interface that the window injects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace hz::shell {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  const unsigned char* compressed;
  const std::size_t* compressed_size;
};

// The file at a path of the scheme ("/" is the index), or null.
const Asset* find_asset(std::string_view path);
Expected<std::string, std::string> decode_asset(const Asset& asset);

std::string_view script_api_source();

}  // namespace hz::shell
