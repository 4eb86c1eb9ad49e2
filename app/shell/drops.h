// Drag and drop of files onto the web view, sent to the page as the events
// drag-enter, drag-over, drag-drop and drag-leave with {paths, position}.
// GTK sends a leave just before every drop, so a leave waits a moment and
// is dropped when a drop follows.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace hz::shell {

class Events;

// The local paths of a text/uri-list's URIs; other URIs are left out.
std::vector<std::string> paths_of_uris(const std::vector<std::string>& uris);

class Drops {
 public:
  explicit Drops(Events& events) : events_(events) {}
  void attach(GtkWidget* web_view);

  // GTK signal handlers.
  void motion(int x, int y);
  void received(std::vector<std::string> paths, int x, int y);
  void leave();
  void drop(int x, int y);

 private:
  void send(const char* event, int x, int y);
  void cancel_leave();
  void finish_drop(int x, int y);

  Events& events_;
  bool inside_ = false;
  bool drop_waits_ = false;
  std::vector<std::string> paths_;
  unsigned leave_timer_ = 0;
  int last_x_ = 0, last_y_ = 0;
};

}  // namespace hz::shell
