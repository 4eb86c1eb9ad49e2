#include "update/update_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "io/io_error.h"

namespace hz::app {

namespace {

std::string system_text(int code) { return IoError::from_errno(code).text(); }

// Opens `path` as a folder of this user's own, or answers the errno that
// says why it is not one (EPERM for a folder of another owner).
Expected<int, int> open_own_folder(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  struct stat st;
  int code = 0;
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (!S_ISDIR(st.st_mode))
    code = ENOTDIR;
  else if (st.st_uid != ::geteuid())
    code = EPERM;
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    code = errno;
  if (code != 0) {
    ::close(fd);
    return unexpected(code);
  }
  return fd;
}

// The folder of a name of its own that replaced the usual one in this
// process, once that was found taken.
struct Replacement {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
};

Replacement& replacement() {
  static Replacement r;
  return r;
}

}  // namespace

Expected<UpdateFolder, std::string> UpdateFolder::open() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return unexpected(system_text(ec.value()));
  const std::string base = "hz-update-" + std::to_string(::geteuid());

  Replacement& r = replacement();
  std::lock_guard guard(r.lock);
  std::filesystem::path path = r.path.value_or(temp / base);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(system_text(errno));
  auto fd = open_own_folder(path);
  if (fd) return UpdateFolder(*fd, path);

  // The name is taken by something that is not this user's folder: a new
  // folder that nobody else can have made.
  std::string pattern = (temp / (base + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(system_text(errno));
  path = pattern;
  fd = open_own_folder(path);
  if (!fd) return unexpected(system_text(fd.error()));
  r.path = path;
  return UpdateFolder(*fd, path);
}

UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

UpdateFolder& UpdateFolder::operator=(UpdateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

UpdateFolder::~UpdateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hz::app
