/*
 * Turns the web view's GTK drag signals into page events. The static handlers forward to Drops,
 * which keeps whether a drag is inside, its paths, a pending leave timer and whether a drop waits
 * for data. motion sends enter once and then over; leave only takes effect after a short delay;
 * drop sends at once, or waits until received brings the paths.
 */
#include "shell/drops.h"

#include <gtk/gtk.h>

#include "commands/json_forms.h"
#include "shell/events.h"
#include "shell/names.h"

namespace hz::shell {

namespace {

// A leave is sent only if no motion or drop cancels it within this many milliseconds.
constexpr unsigned kLeaveDelayMs = 50;

gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
  static_cast<Drops*>(self)->motion(x, y);
  // Returning FALSE leaves the signal to the web view's own handlers too.
  return FALSE;  // the web view handles the drag as well
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) { static_cast<Drops*>(self)->leave(); }

gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
  static_cast<Drops*>(self)->drop(x, y);
  return FALSE;
}

void on_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint, gpointer self) {
  std::vector<std::string> uris;
  // A selection without a URI list yields null and so an empty path list.
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  static_cast<Drops*>(self)->received(paths_of_uris(uris), x, y);
}

}  // namespace

// g_filename_from_uri returns null for URIs that are not local file URIs, so those are skipped; an
// empty input gives an empty result.
std::vector<std::string> paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void Drops::attach(GtkWidget* web_view) {
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_received), this);
}

void Drops::send(const char* event, int x, int y) {
  // For example {"paths":["/tmp/a"],"position":{"x":10,"y":20}}; paths may be empty before the
  // data has arrived.
  app::json payload = {{"paths", paths_}, {"position", {{"x", x}, {"y", y}}}};
  events_.emit(event, app::to_text(payload), Events::Delivery::IfListened);
}

void Drops::cancel_leave() {
  // A timer id of 0 means no leave is pending.
  if (leave_timer_) g_source_remove(leave_timer_);
  leave_timer_ = 0;
}

void Drops::motion(int x, int y) {
  cancel_leave();
  last_x_ = x;
  last_y_ = y;
  // The first motion after a leave or a drop reports enter; later ones report over.
  if (!inside_) {
    inside_ = true;
    send(EVENT_DRAG_ENTER.data(), x, y);
  } else {
    send(EVENT_DRAG_OVER.data(), x, y);
  }
}

void Drops::received(std::vector<std::string> paths, int x, int y) {
  // The web view asks for the data while the drag moves and again at the
  // drop; the paths are the same each time.
  bool first = paths_.empty() && !paths.empty();
  paths_ = std::move(paths);
  // A drop that arrived before its data finishes now, at the drop's position rather than this
  // signal's.
  if (drop_waits_) return finish_drop(last_x_, last_y_);
  // The first time paths arrive during a drag, one extra over event carries them to the page.
  if (first && inside_) send(EVENT_DRAG_OVER.data(), x, y);
}

void Drops::leave() {
  cancel_leave();
  // Any motion or drop within the delay removes this timer, so the leave GTK sends before each
  // drop never reaches the page.
  leave_timer_ = g_timeout_add(
      kLeaveDelayMs,
      +[](gpointer self) -> gboolean {
        auto* d = static_cast<Drops*>(self);
        d->leave_timer_ = 0;
        d->send(EVENT_DRAG_LEAVE.data(), d->last_x_, d->last_y_);
        // The state is reset only after the event is sent, so the leave still carries the last
        // paths.
        d->inside_ = false;
        d->paths_.clear();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Drops::drop(int x, int y) {
  cancel_leave();
  last_x_ = x;
  last_y_ = y;
  // Without the paths yet, the drop waits for the data the web view asks for.
  if (paths_.empty()) {
    // finish_drop then runs from received once the data arrives.
    drop_waits_ = true;
    return;
  }
  finish_drop(x, y);
}

void Drops::finish_drop(int x, int y) {
  send(EVENT_DRAG_DROP.data(), x, y);
  drop_waits_ = false;
  inside_ = false;
  paths_.clear();
}

}  // namespace hz::shell
