// The folder that holds the update's working and final files: a folder of
// this user's own inside the temporary folder, so that no other user can
// open, replace or block them.
//
// It is "hz-update-" + the user's id, made with mode 0700. Before each use
// it is opened without following a link and checked: a folder, owned by
// this user; permissions wider than 0700 are taken back. When that name is
// taken by anything else (another user's folder, a link, a file), a new
// folder with a name of its own ("hz-update-<id>-XXXXXX") serves instead
// for the rest of the process.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

namespace hz::app {

class UpdateFolder {
 public:
  // Opens (making it when needed) and checks the folder; the failure is the
  // system's text.
  static Expected<UpdateFolder, std::string> open();

  UpdateFolder(UpdateFolder&& other) noexcept;
  UpdateFolder& operator=(UpdateFolder&& other) noexcept;
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;
  ~UpdateFolder();

  // The descriptor of the folder, for the *at calls on its files.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  UpdateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace hz::app
