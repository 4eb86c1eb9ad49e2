// Files on disk as readers and writers (POSIX descriptors, closed on drop).
#pragma once

#include <filesystem>
#include <memory>

#include "io/stream.h"

namespace hz {

class FileReader final : public SeekableReader {
 public:
  static IoResult<std::unique_ptr<FileReader>> open(const std::filesystem::path& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override;
  // Positioned read that leaves the file offset alone.
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf);
  // Length from the open handle.
  IoResult<std::uint64_t> length() const;
  int fd() const { return fd_; }

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_;
};

enum class CreateMode : std::uint8_t {
  Truncate,   // create or replace
  CreateNew,  // fail with AlreadyExists when the file is there
};

class FileWriter final : public Writer {
 public:
  static IoResult<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path,
                                                      CreateMode mode = CreateMode::Truncate);
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset);
  IoResult<void> sync();
  int fd() const { return fd_; }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

// Reads a whole file into memory (for small files such as test fixtures).
IoResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// Metadata of a path (following links) as an io failure on error.
IoResult<std::filesystem::file_status> path_status(const std::filesystem::path& path);
// std::error_code from <filesystem> as an io failure.
IoError io_error_from(const std::error_code& ec);

}  // namespace hz
