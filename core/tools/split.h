// Cutting a file into numbered parts of a fixed size (a.zip -> a.zip.001,
// a.zip.002, ...), the part sets that archive input reads as one sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/progress.h"
#include "records.h"

namespace hz {

// Smallest part size split_file accepts.
inline constexpr std::uint64_t kMinPartSize = 1024;

// Writes the parts beside the file and answers their paths in order. Every
// part is the part size long except the last, which holds the rest (an empty
// file gives one empty part). On any failure, a cancel included, every part
// written so far is deleted.
ArchiveResult<std::vector<std::string>> split_file(const std::filesystem::path& path, std::uint64_t part_size,
                                                   const ProgressRef& progress);

// The name of part `number` of a set of the given width: "<path>.<number>",
// the number padded on the left with zeros to the width.
std::string part_name(const std::string& path, std::uint64_t number, std::size_t width);

// The width of a set of `count` parts: its decimal digits, at least 3.
std::size_t part_width(std::uint64_t count);

}  // namespace hz
