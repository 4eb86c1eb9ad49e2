// Starting a downloaded installer.
#pragma once

#include <string>

#include "result.h"

namespace hz::app {

inline constexpr const char* kNotVerifiedInstaller =
    "Only an update that this program downloaded and checked can be installed";

// Starts the file at `path` as a new process with no arguments, inheriting
// the environment, the working folder and the standard handles, and does
// not wait for it. Only the file that the last download of this process
// verified is started; any other path fails with kNotVerifiedInstaller and
// nothing runs. A start that the system refuses fails with its text.
Expected<void, std::string> start_installer(const std::string& path);

}  // namespace hz::app
