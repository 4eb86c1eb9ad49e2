// A whole file mapped read-only into memory, so that a file larger than the
// memory can be read as one span; pages come from the file as they are used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "io/io_error.h"

namespace hz {

class MappedFile {
 public:
  static IoResult<std::unique_ptr<MappedFile>> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's bytes as they were mapped (empty for an empty file).
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace hz
