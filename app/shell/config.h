// The shell's fixed configuration: the product, the one window, the page's
// content-security policy and the shell commands the page may use.
#pragma once

#include <string>
#include <vector>

namespace hz::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string content;  // a file of the embedded front end
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::string content_security_policy;
  // The shell commands the page may call; every other one is refused.
  std::vector<std::string> permissions;
};

// The directives of the page's policy, in order.
std::vector<std::string> csp_directives();

AppConfig build_config();

}  // namespace hz::shell
