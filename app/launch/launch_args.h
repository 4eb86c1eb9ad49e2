// The launch request from a process's argument list: an action flag and the
// paths, as the context-menu entries start the program.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "launch/launch_state.h"

namespace hz::app {

struct ActionFlag {
  std::string_view flag;
  std::string_view action;
};

// Compared with the whole argument, byte for byte.
inline constexpr std::array<ActionFlag, 9> ACTION_FLAGS = {{
    {"--open", "open"},
    {"--test", "test"},
    {"--compress", "compress"},
    {"--extract-to", "extract-to"},
    {"--compress-7z", "compress-7z"},
    {"--extract-here", "extract-here"},
    {"--compress-zip", "compress-zip"},
    {"--extract-smart", "extract-smart"},
    {"--extract-folder", "extract-folder"},
}};

inline constexpr std::string_view DEFAULT_ACTION = "open";

// `args` is the whole list, the program's own path first. One path with an
// action other than "open" asks the file manager for its whole selection
// (launch/selection.h); every problem there keeps the one path. Never fails.
LaunchRequest parse_launch(const std::vector<std::string>& args);

}  // namespace hz::app
