/*
 * Manages the temporary file a new archive is written to. create derives its path beside the
 * destination, makes the missing parent folders and opens the file behind a buffered writer. The
 * object owns that file until commit renames it over the destination, and the destructor otherwise
 * removes it; a move hands that duty to the new object.
 */
#include "write/working_file.h"

#include <cstdio>

#include "io/file.h"
#include "write/path_text.h"

namespace hz {

namespace fs = std::filesystem;

fs::path working_path(const fs::path& dest) {
  fs::path d = without_trailing_separators(dest);
  // extension() follows the usual rule: the part from the last ".", none for
  // ".name" and "..".
  std::string suffix = d.extension().empty() ? "..partial" : ".partial";
  return fs::path(d.native() + suffix);
}

ArchiveResult<WorkingFile> WorkingFile::create(const fs::path& dest) {
  fs::path path = working_path(dest);
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return unexpected(error_from_io(io_error_from(ec)));
  }
  auto file = FileWriter::create(path);
  if (!file) return unexpected(error_from_io(std::move(file).error()));
  auto writer = std::make_unique<BufferedWriter>(std::move(*file), kArchiveWriteBuffer);
  return WorkingFile(without_trailing_separators(dest), std::move(path), std::move(writer));
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : dest_(std::move(other.dest_)),
      path_(std::move(other.path_)),
      writer_(std::move(other.writer_)),
      settled_(other.settled_) {
  // The moved-from object must not remove a file it no longer owns.
  other.settled_ = true;
}

WorkingFile::~WorkingFile() {
  writer_.reset();  // closes the file if nobody took the writer
  if (!settled_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

ArchiveResult<void> WorkingFile::commit() {
  // The writer, if still held, is closed before the rename.
  writer_.reset();
  settled_ = true;
  if (std::rename(path_.c_str(), dest_.c_str()) != 0) return unexpected(error_from_io(IoError::from_errno(errno)));
  return {};
}

}  // namespace hz
