#include "update/install.h"

#include <spawn.h>

#include "io/io_error.h"
#include "update/download.h"

extern char** environ;

namespace hz::app {

Expected<void, std::string> start_installer(const std::string& path) {
  if (!is_verified_download(path)) return unexpected(std::string(kNotVerifiedInstaller));
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  if (int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ); rc != 0)
    return unexpected(IoError::from_errno(rc).text());
  return {};
}

}  // namespace hz::app
