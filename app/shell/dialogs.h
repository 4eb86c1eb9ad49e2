// The native dialogs: open (files or folders, one or several), save, and a
// message. Each answers when its response arrives: null when cancelled, a
// path, or a list of paths when several were asked for. A file dialog opens
// in the asked path's folder, else where the last one was answered, else in
// the home folder. Under the test
// switch the answers come from a file, one per dialog, and the dialogs are
// built but not shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/call.h"

typedef struct _GtkWindow GtkWindow;

namespace hz::shell {

class Dialogs {
 public:
  Dialogs(GtkWindow* parent, std::optional<std::string> scripted_answers);

  void open(const app::json& args, app::AnswerChannel answer);
  void save(const app::json& args, app::AnswerChannel answer);
  void message(const app::json& args, app::AnswerChannel answer);

 private:
  void file_dialog(bool save, const app::json& args, app::AnswerChannel answer);
  // The next scripted answer, after noting what was asked.
  app::json scripted(const app::json& asked);

  GtkWindow* parent_;
  std::optional<std::string> answers_path_;
  std::vector<std::string> answers_;
  std::size_t next_answer_ = 0;
  // The folder of the last path chosen, where the next dialog opens.
  std::string last_folder_;
};

}  // namespace hz::shell
