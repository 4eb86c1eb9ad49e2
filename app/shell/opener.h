// The opener: a path or an address in the program the system chooses, and an
// item shown in its folder by the file manager (org.freedesktop.FileManager1
// over D-Bus, else the folder is opened). Under the test switch it writes
// what it would open to a file instead.
#pragma once

#include <optional>
#include <string>

#include "commands/call.h"

namespace hz::shell {

// Only these addresses are handed to the system.
bool is_outside_link(std::string_view uri);

class Opener {
 public:
  explicit Opener(std::optional<std::string> log) : log_(std::move(log)) {}

  void open_path(const app::json& args, app::AnswerChannel answer);
  void open_url(const app::json& args, app::AnswerChannel answer);
  void reveal(const app::json& args, app::AnswerChannel answer);
  // Starts the default program for the address; answers when it started.
  void launch(const std::string& uri, app::AnswerChannel answer);

 private:
  bool logged(std::string_view what, const std::string& uri, app::AnswerChannel& answer);

  std::optional<std::string> log_;
};

}  // namespace hz::shell
