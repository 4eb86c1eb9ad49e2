/*
 * Opens the file, maps its whole length read-only and private, and returns a MappedFile that
 * unmaps it when destroyed; an empty file is never mapped and gets a null pointer with size 0.
 */
#include "tools/mapped_file.h"

#include <sys/mman.h>

#include "io/file.h"

namespace hz {

IoResult<std::unique_ptr<MappedFile>> MappedFile::open(const std::filesystem::path& path) {
  auto file = HZ_TRY(FileReader::open(path));
  std::uint64_t size = HZ_TRY(file->length());
  if (size == 0) return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
  // Where size_t is narrower than 64 bits, a larger size would be cut short by the cast below.
  if (size > SIZE_MAX) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "file too large to map"));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (p == MAP_FAILED) return last_os_error();
  ::madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
  // The descriptor closes on return; the mapping stays valid without it.
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const std::uint8_t*>(p), size));
}

MappedFile::~MappedFile() {
  // A null pointer marks the empty file, which has no mapping to release.
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace hz
