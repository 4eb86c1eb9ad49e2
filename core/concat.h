// Part sets (a.zip.001, a.zip.002, ...) and archive inputs that read a set
// as one seekable byte sequence.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/file.h"

namespace hz {

using PartSet = std::vector<std::filesystem::path>;

// The set the path names, part 1 first, or nothing. The path itself need
// not exist.
std::optional<PartSet> collect_parts(const std::filesystem::path& path);

struct ArchiveInput {
  std::unique_ptr<SeekableReader> reader;
  std::uint64_t total = 0;
};

IoResult<ArchiveInput> open_archive_input(const std::filesystem::path& path);

// The parts of a set as one byte sequence. A single read never crosses
// from one part into the next.
class PartsReader final : public SeekableReader {
 public:
  static IoResult<std::unique_ptr<PartsReader>> open(const PartSet& parts);

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override;
  std::uint64_t total() const { return total_; }

  // Each part's open descriptor and length, in order, for copies that the
  // kernel makes (join). The descriptors stay owned by the reader.
  struct PartFile {
    int fd;
    std::uint64_t length;
  };
  std::vector<PartFile> part_files() const;

 private:
  struct Part {
    std::unique_ptr<FileReader> file;
    std::uint64_t length;
  };
  PartsReader() = default;
  std::vector<Part> parts_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t total_ = 0;
  std::uint64_t position_ = 0;
};

// The path text up to its last "." (a.zip.001 -> a.zip).
std::string part_set_base(const std::filesystem::path& path);

}  // namespace hz
