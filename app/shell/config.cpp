#include "shell/config.h"

#include "shell/names.h"

namespace hz::shell {

std::vector<std::string> csp_directives() {
  return {
      // The command bridge is this same origin.
      "default-src 'self' ipc: " + std::string(ORIGIN),
      "img-src 'self' blob: data:",
      "media-src 'self' blob:",
      "object-src 'self' blob:",
      "frame-src 'self' blob:",
      "style-src 'self' 'unsafe-inline'",
      "script-src 'self'",
  };
}

AppConfig build_config() {
  AppConfig c;
  c.product_name = "Halvern Zip";
  c.version = "0.1.0";
  c.identifier = "com.halverndigital.halvernzip";
  c.description = "Halvern Zip: fast, free archiver";
  c.window = {"main", "Halvern Zip", "index.html", 1080, 700, 380, 480};
  for (const auto& d : csp_directives()) {
    if (!c.content_security_policy.empty()) c.content_security_policy += "; ";
    c.content_security_policy += d;
  }
  // Listening for events and setting the title come with the shell; the
  // dialog and opener commands with their plug-ins.
  for (auto name : {CMD_EVENT_LISTEN, CMD_SET_TITLE, CMD_DIALOG_MESSAGE, CMD_DIALOG_OPEN, CMD_DIALOG_SAVE,
                    CMD_OPEN_PATH, CMD_OPEN_URL, CMD_REVEAL})
    c.permissions.emplace_back(name);
  return c;
}

}  // namespace hz::shell
