/*
 * Wraps POSIX descriptors as readers and writers, retries read, pread and write calls that a
 * signal interrupts, and turns errno into io failures. Readers refuse directories once opened, and
 * both readers and writers seek through one shared helper. Free functions cover whole-file reads
 * and filesystem status with error_code conversion.
 */
#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hz {

IoResult<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  struct stat st;
  // If fstat itself fails, the file is kept as a reader. Only a descriptor known to be a directory
  // is closed and reported as EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return unexpected(IoError::from_errno(EISDIR));
  }
  return std::unique_ptr<FileReader>(new FileReader(fd));
}

FileReader::~FileReader() { ::close(fd_); }

IoResult<std::size_t> FileReader::read(std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    // A single call may return fewer bytes than asked, and 0 means end of file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

IoResult<std::size_t> FileReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) {
  for (;;) {
    // pread leaves the descriptor's offset alone, so read_at calls do not disturb later plain read
    // calls.
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

static IoResult<std::uint64_t> seek_fd(int fd, SeekFrom whence, std::int64_t offset) {
  int w = whence == SeekFrom::Start ? SEEK_SET : whence == SeekFrom::End ? SEEK_END : SEEK_CUR;
  // A negative absolute offset is refused before lseek. EINVAL from lseek, such as a relative seek
  // before the start, gets the same InvalidInput message.
  if (whence == SeekFrom::Start && offset < 0)
    return unexpected(IoError::make(IoErrorKind::InvalidInput, "seek before start"));
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  if (r < 0) {
    if (errno == EINVAL) return unexpected(IoError::make(IoErrorKind::InvalidInput, "seek before start"));
    return last_os_error();
  }
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> FileReader::seek(SeekFrom whence, std::int64_t offset) { return seek_fd(fd_, whence, offset); }

IoResult<std::uint64_t> FileReader::length() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_os_error();
  // The size is taken from the open descriptor at call time, so it reflects any growth since
  // opening.
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::unique_ptr<FileWriter>> FileWriter::create(const std::filesystem::path& path, CreateMode mode) {
  // CreateNew adds O_EXCL, so an existing file fails with EEXIST (AlreadyExists), while Truncate
  // empties an existing file. The 0666 mode is reduced by the process umask.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CreateMode::CreateNew ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return last_os_error();
  return std::unique_ptr<FileWriter>(new FileWriter(fd));
}

FileWriter::~FileWriter() { ::close(fd_); }

IoResult<std::size_t> FileWriter::write(std::span<const std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::write(fd_, buf.data(), buf.size());
    // A short count is returned as is, not retried.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

IoResult<std::uint64_t> FileWriter::seek(SeekFrom whence, std::int64_t offset) { return seek_fd(fd_, whence, offset); }

IoResult<void> FileWriter::sync() {
  if (::fsync(fd_) != 0) return last_os_error();
  return {};
}

IoResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  auto f = HZ_TRY(FileReader::open(path));
  std::vector<std::uint8_t> out;
  HZ_TRY(read_to_end(*f, out));
  return out;
}

IoError io_error_from(const std::error_code& ec) {
  // Generic and system category codes are errno values, so they keep the os code and its errno
  // kind. Codes of other categories become Other with the category's message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return IoError::from_errno(ec.value());
  return IoError::make(IoErrorKind::Other, ec.message());
}

IoResult<std::filesystem::file_status> path_status(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec) return unexpected(io_error_from(ec));
  // status reports a missing path as not_found without setting ec, so that case is turned into
  // ENOENT here.
  if (st.type() == std::filesystem::file_type::not_found) return unexpected(IoError::from_errno(ENOENT));
  return st;
}

}  // namespace hz
