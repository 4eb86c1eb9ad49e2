/*
 * Opens paths and addresses with the system's default programs and shows files in their folder.
 * Every request answers on its channel: open_path and open_url validate their arguments and go
 * through launch; reveal asks the file manager over the session bus and falls back to launch on
 * the folder. With a log path set, logged writes the request to the file and answers ok instead.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <array>
#include <fstream>
#include <memory>

#include "shell/names.h"

namespace hz::shell {

namespace {

// Only addresses starting with one of these schemes, in any letter case, count as outside links.
constexpr std::array<std::string_view, 4> kOutsideSchemes = {"http:", "https:", "mailto:", "tel:"};

// A missing key, a non-string value or a non-object argument all give nullopt.
std::optional<std::string> path_arg(const app::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !(*args.find(key)).is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

// The error's message becomes the failure text, and the error is freed here.
void answer_error(app::AnswerChannel& answer, GError* error) {
  std::string text = error->message;
  g_error_free(error);
  answer(app::Answer::failure(app::json(text)));
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // The channel was heap-allocated by launch; owning it here frees it on every path out.
  std::unique_ptr<app::AnswerChannel> answer(static_cast<app::AnswerChannel*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) return answer_error(*answer, error);
  (*answer)(app::Answer::ok("null"));
}

struct RevealCall {
  Opener* opener;
  std::string folder_uri;
  app::AnswerChannel answer;
};

// The RevealCall is freed when this returns; on any bus error the folder is opened instead.
void revealed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return call->answer(app::Answer::ok("null"));
  }
  g_error_free(error);
  call->opener->launch(call->folder_uri, std::move(call->answer));
}

}  // namespace

bool is_outside_link(std::string_view uri) {
  for (auto scheme : kOutsideSchemes)
    if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

bool Opener::logged(std::string_view what, const std::string& uri, app::AnswerChannel& answer) {
  if (!log_) return false;
  // Each call opens the file for appending, writes one line and closes it.
  std::ofstream(*log_, std::ios::app) << what << " " << uri << "\n";
  answer(app::Answer::ok("null"));
  return true;
}

void Opener::launch(const std::string& uri, app::AnswerChannel answer) {
  if (logged("open", uri, answer)) return;
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched,
                                          new app::AnswerChannel(std::move(answer)));
}

void Opener::open_path(const app::json& args, app::AnswerChannel answer) {
  auto path = path_arg(args, "path");
  if (!path) return answer(app::Answer::failure(app::json(std::string(FAIL_NEEDS_PATH))));
  launch(file_uri(*path), std::move(answer));
}

void Opener::open_url(const app::json& args, app::AnswerChannel answer) {
  auto url = path_arg(args, "url");
  if (!url || !is_outside_link(*url))
    return answer(app::Answer::failure(app::json(std::string(FAIL_URL_SCHEME) + url.value_or(""))));
  launch(*url, std::move(answer));
}

void Opener::reveal(const app::json& args, app::AnswerChannel answer) {
  auto path = path_arg(args, "path");
  if (!path) return answer(app::Answer::failure(app::json(std::string(FAIL_NEEDS_PATH))));
  std::string uri = file_uri(*path);
  // The log records the item's URI, not its folder's.
  if (logged("reveal", uri, answer)) return;
  gchar* dir = g_path_get_dirname(path->c_str());
  auto* call = new RevealCall{this, file_uri(dir), std::move(answer)};
  g_free(dir);
  // Without a session bus the folder is opened directly.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::unique_ptr<RevealCall> owned(call);
    return launch(owned->folder_uri, std::move(owned->answer));
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // ShowItems takes the list of item URIs and an empty startup id.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, revealed, call);
  g_object_unref(bus);
}

}  // namespace hz::shell
