#include "update/install.h"

#include <spawn.h>
#include <unistd.h>

#include <array>

#include "io/io_error.h"
#include "update/download.h"
#include "update/sha256.h"

extern char** environ;

namespace hz::app {

namespace {

// True when the file begins with "#!": the kernel then runs its
// interpreter on a path of the file, which must stay open in the new
// process.
bool is_script(int fd) {
  std::array<char, 2> head{};
  return ::pread(fd, head.data(), head.size(), 0) == 2 && head[0] == '#' && head[1] == '!';
}

// Starts the program open at `fd` through that descriptor (its /proc link
// names the open file itself, not whatever is now at its path). Nothing of
// this process reaches the installer but the standard descriptors: the
// libraries' sockets and pipes (an update check still waiting for the
// server, say) are not all made close-on-exec, so every other descriptor is
// closed in the new process before the exec. `fd` itself must stay open
// until the exec reads it: it is closed on exec for a compiled program, and
// kept for a script, whose interpreter opens it again by that link.
Expected<void, std::string> spawn_descriptor(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return unexpected(IoError::from_errno(rc).text());
  // Closing a number that is not open is no failure of the spawn.
  int rc = 0;
  for (int other = 3; other < fd && rc == 0; ++other) rc = posix_spawn_file_actions_addclose(&actions, other);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, fd + 1);
  // dup2 onto itself clears close-on-exec in the new process only.
  if (rc == 0 && is_script(fd)) rc = posix_spawn_file_actions_adddup2(&actions, fd, fd);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  if (rc == 0) rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(IoError::from_errno(rc).text());
  return {};
}

}  // namespace

Expected<void, std::string> start_installer(const std::string& path) {
  Expected<void, std::string> result = unexpected(std::string(kNotVerifiedInstaller));
  with_verified_download(path, [&](int fd, const std::string& sha256) {
    auto digest = sha256_of_descriptor(fd);
    if (!digest)
      result = unexpected(std::move(digest).error());
    else if (*digest != sha256)
      result = unexpected(std::string(kInstallerChanged));
    else
      result = spawn_descriptor(fd, path);
  });
  return result;
}

}  // namespace hz::app
