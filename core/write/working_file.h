// The working file of a new archive: the only thing written until the
// archive is complete, then renamed onto the destination, or deleted.
#pragma once

#include <filesystem>
#include <memory>

#include "io/buffered.h"
#include "records.h"

namespace hz {

// The destination with ".partial" after its extension: a.zip gives
// a.zip.partial, a name without an extension gets two dots (a..partial).
std::filesystem::path working_path(const std::filesystem::path& dest);

// Buffer of the one writer over the working file.
inline constexpr std::size_t kArchiveWriteBuffer = 1 << 20;

class WorkingFile {
 public:
  // Creates the destination's missing folders, then the working file (an
  // old one of that name is truncated).
  static ArchiveResult<WorkingFile> create(const std::filesystem::path& dest);

  WorkingFile(WorkingFile&& other) noexcept;
  WorkingFile& operator=(WorkingFile&&) = delete;
  // Deletes the working file unless it was renamed or a rename failed.
  ~WorkingFile();

  // The 1 MiB buffered writer over the file; given out once.
  std::unique_ptr<BufferedWriter> take_writer() { return std::move(writer_); }
  const std::filesystem::path& path() const { return path_; }

  // Renames the file onto the destination, replacing what is there. A failed
  // rename leaves the working file in place.
  ArchiveResult<void> commit();

 private:
  WorkingFile(std::filesystem::path dest, std::filesystem::path path, std::unique_ptr<BufferedWriter> writer)
      : dest_(std::move(dest)), path_(std::move(path)), writer_(std::move(writer)) {}

  std::filesystem::path dest_;
  std::filesystem::path path_;
  std::unique_ptr<BufferedWriter> writer_;
  bool settled_ = false;  // renamed, or left in place after a failed rename
};

}  // namespace hz
