// Parsing of the 7z header records into blocks and entries. Every count and
// size read is checked against the bytes left in the header or against the
// input's size before anything is allocated for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sevenz/archive.h"

namespace hz::sevenz {

struct HeaderContents {
  std::vector<Folder> folders;
  std::vector<Entry> entries;
};

// The streams record that follows kEncodedHeader: the blocks that hold the
// real header. `header` starts after the kEncodedHeader byte.
SevenZResult<std::vector<Folder>> parse_encoded_header(std::span<const std::uint8_t> header, std::uint64_t input_size);

// The plain header; `header` starts after the kHeader byte.
SevenZResult<HeaderContents> parse_header(std::span<const std::uint8_t> header, std::uint64_t input_size);

// 7z's variable-length number (1 to 9 bytes) at the start of `data`;
// answers the value and the length, or nothing when `data` is too short.
struct NumberRead {
  std::uint64_t value = 0;
  std::size_t length = 0;
};
std::optional<NumberRead> read_7z_number(std::span<const std::uint8_t> data);

}  // namespace hz::sevenz
