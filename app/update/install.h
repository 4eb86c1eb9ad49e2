// Starting a downloaded installer.
#pragma once

#include <string>

#include "result.h"

namespace hz::app {

inline constexpr const char* kNotVerifiedInstaller =
    "Only an update that this program downloaded and checked can be installed";
inline constexpr const char* kInstallerChanged =
    "The downloaded update has changed since it was checked, so it was not started. Try again later.";

// Starts the file at `path` as a new process with no arguments, inheriting
// the environment, the working folder and the standard handles (and no
// other descriptor of this process), and does not wait for it. Only the file that the last download of this process
// verified is started; any other path fails with kNotVerifiedInstaller and
// nothing runs. Its SHA-256 digest is taken again just before the start,
// through the descriptor the download kept, and the program is started
// through that same descriptor, so the bytes checked are the bytes that
// run; when they no longer match, kInstallerChanged and nothing runs. A
// start that the system refuses fails with its text.
Expected<void, std::string> start_installer(const std::string& path);

}  // namespace hz::app
