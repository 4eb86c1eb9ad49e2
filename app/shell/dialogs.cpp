/*
 * Shows the shell's open, save and message dialogs with GTK. file_dialog builds a modal native
 * chooser from the call's JSON arguments: title, filters, default path, and the directory and
 * multiple flags. file_dialog_response then answers with one path, a list of paths, or null. The
 * folder of every answer is kept in last_folder_ and becomes the starting folder of the next
 * dialog. When a file of scripted answers is given, no dialog is shown: each request is appended
 * to a log and answered from the file's next nonblank line.
 */
#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include <fstream>
#include <memory>

#include "shell/main_thread.h"

namespace hz::shell {

namespace {

// The fallback is returned for a non-object, a missing key or a non-string value. For example,
// {"title":5} gives the fallback.
std::string text_arg(const app::json& args, const char* key, std::string fallback = {}) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; "true" or 1 read as false.
bool flag_arg(const app::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// {name, extensions: ["zip", "*", ...]} entries become the chooser's filters.
void add_filters(GtkFileChooser* chooser, const app::json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    // A filter without a string "name" gets an empty name.
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        // Added bare, so it matches every file rather than names ending in ".*".
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Both the given spelling and its ASCII upper case are added: "zip" yields *.zip and
        // *.ZIP.
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gchar* upper = g_ascii_strup(ext.c_str(), -1);
        gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An empty path is never a folder, so start_folder skips an absent default.
bool is_dir(const std::string& path) { return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

std::string dir_of(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string out = dir;
  g_free(dir);
  return out;
}

// The folder a dialog opens in: the asked path's folder when there is one,
// else the folder of the last path chosen, else the home folder; never the
// chooser's own "Recent" list, in which a typed path is not what Return
// takes.
std::string start_folder(const std::string& default_path, const std::string& last_folder) {
  if (is_dir(default_path)) return default_path;
  // A default such as "/home/u/new.zip" that is not yet a file still opens in "/home/u" if that
  // folder exists.
  if (!default_path.empty() && is_dir(dir_of(default_path))) return dir_of(default_path);
  if (is_dir(last_folder)) return last_folder;
  return g_get_home_dir();
}

void apply_default_path(GtkFileChooser* chooser, bool save, const std::string& path, const std::string& folder) {
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Saving prefills only the name. Opening preselects the path only when it exists.
  if (path.empty() || is_dir(path)) return;
  gchar* base = g_path_get_basename(path.c_str());
  if (save)
    gtk_file_chooser_set_current_name(chooser, base);
  else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    gtk_file_chooser_set_filename(chooser, path.c_str());
  g_free(base);
}

// The folder of a dialog's answer (its first path), for the next dialog.
std::string answer_folder(const app::json& value) {
  // For an array answer the first path is used. Null or an empty array gives "", which leaves the
  // last folder unchanged.
  const app::json* first = value.is_array() && !value.empty() ? &value[0] : &value;
  return first->is_string() ? dir_of(first->get<std::string>()) : std::string();
}

// A dialog is let go once the event that answered it has been handled:
// destroying it inside its own response leaves the rest of that event (the
// release of the key or button) to a widget that is no longer realized.
void release_later(gpointer object) {
  // The idle callback runs from the main loop after the current event. Widgets are destroyed
  // there, and other objects, such as the native chooser, lose their reference.
  g_idle_add(
      +[](gpointer o) {
        if (GTK_IS_WIDGET(o))
          gtk_widget_destroy(GTK_WIDGET(o));
        else
          g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object);
}

app::json chosen(GtkFileChooser* chooser, bool several) {
  // The list and each name are newly allocated, so each is freed after it is copied.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  app::json paths = app::json::array();
  for (GSList* n = names; n; n = n->next) {
    paths.push_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  // Nothing chosen gives null. Several gives the whole list, otherwise only the first path is
  // returned.
  if (paths.empty()) return nullptr;
  return several ? paths : paths[0];
}

app::json filter_names(GtkFileChooser* chooser) {
  app::json names = app::json::array();
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
    names.push_back(name ? name : "");
  }
  g_slist_free(filters);
  return names;
}

// last_folder points into the Dialogs object, which must outlive every chooser still showing.
struct FileDialog {
  GtkFileChooserNative* native;
  bool several;
  std::string* last_folder;
  app::AnswerChannel answer;
};

void file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The handler owns the data from here, and it is freed when the handler returns.
  std::unique_ptr<FileDialog> d(static_cast<FileDialog*>(data));
  // Any response but accept, such as cancel or a closed window, answers null.
  app::json value = response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog), d->several) : nullptr;
  if (std::string folder = answer_folder(value); !folder.empty()) *d->last_folder = folder;
  d->answer(app::Answer::ok(app::to_text(value)));
  release_later(d->native);
}

// The accept button names what is done: a folder is selected, not opened.
const char* accept_label(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      return "_Save";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      return "_Select";
    default:
      return "_Open";
  }
}

}  // namespace

Dialogs::Dialogs(GtkWindow* parent, std::optional<std::string> scripted_answers)
    : parent_(parent), answers_path_(std::move(scripted_answers)) {
  if (!answers_path_) return;
  std::ifstream in(*answers_path_);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) answers_.push_back(line);
}

app::json Dialogs::scripted(const app::json& asked) {
  // The request is logged even when no answers remain, one JSON line per request, in the answers
  // path plus ".log".
  std::ofstream(*answers_path_ + ".log", std::ios::app) << app::to_text(asked) << "\n";
  // Running out of answers, or a line that is not JSON, answers null like a cancelled dialog. The
  // bad line is still used up.
  if (next_answer_ >= answers_.size()) return nullptr;
  app::json value = app::json::parse(answers_[next_answer_++], nullptr, false);
  if (value.is_discarded()) return nullptr;
  if (std::string folder = answer_folder(value); !folder.empty()) last_folder_ = folder;
  return value;
}

void Dialogs::open(const app::json& args, app::AnswerChannel answer) { file_dialog(false, args, std::move(answer)); }

void Dialogs::save(const app::json& args, app::AnswerChannel answer) { file_dialog(true, args, std::move(answer)); }

void Dialogs::file_dialog(bool save, const app::json& args, app::AnswerChannel answer) {
  // Directory and multiple apply only to opening; a save always asks for one file.
  bool directory = !save && flag_arg(args, "directory");
  bool several = !save && flag_arg(args, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(args, "title", save ? "Save" : directory ? "Choose a folder" : "Open");
  const char* accept = accept_label(action);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent_, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, several);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  add_filters(chooser, args);
  std::string default_path = text_arg(args, "defaultPath");
  // The folder is worked out before the scripted branch, so the logged "folder" is the one a real
  // dialog would open in.
  std::string folder = start_folder(default_path, last_folder_);
  apply_default_path(chooser, save, default_path, folder);

  if (answers_path_) {
    app::json asked = {{"kind", save ? "save" : "open"},   {"title", title},
                       {"directory", directory},           {"multiple", several},
                       {"filters", filter_names(chooser)}, {"folder", folder},
                       {"accept", std::string(accept + 1)}};
    app::json value = scripted(asked);
    // The chooser is never shown, so it is released at once.
    g_object_unref(native);
    // The answer goes through on_main_thread, like a real dialog's answer, which also comes from
    // the main loop.
    on_main_thread([answer, value] { answer(app::Answer::ok(app::to_text(value))); });
    return;
  }
  // Ownership of this data passes to file_dialog_response.
  auto* d = new FileDialog{native, several, &last_folder_, std::move(answer)};
  g_signal_connect(native, "response", G_CALLBACK(file_dialog_response), d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Dialogs::message(const app::json& args, app::AnswerChannel answer) {
  std::string text = text_arg(args, "text");
  std::string title = text_arg(args, "title");
  std::string kind = text_arg(args, "kind", "info");
  // Any kind other than "error" or "warning", including a missing one, shows as info.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  if (answers_path_) {
    // The scripted line's value is ignored; a message always answers null.
    scripted({{"kind", "message"}, {"title", title}, {"text", text}, {"level", kind}});
    on_main_thread([answer] { answer(app::Answer::ok("null")); });
    return;
  }
  // Passing the text through "%s" keeps any % in it from being read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The channel lives on the heap to pass through the C callback, and the handler frees it.
  auto* channel = new app::AnswerChannel(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     std::unique_ptr<app::AnswerChannel> a(static_cast<app::AnswerChannel*>(data));
                     // Hidden at once but destroyed later, for the reason given at release_later.
                     gtk_widget_hide(GTK_WIDGET(d));
                     release_later(d);
                     (*a)(app::Answer::ok("null"));
                   }),
                   channel);
  gtk_widget_show(dialog);
}

}  // namespace hz::shell
