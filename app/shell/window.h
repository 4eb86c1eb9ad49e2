// The window "main": a GTK window holding the web view that shows the
// embedded page, with the script interface injected before any page script.
// Navigation stays inside hz://app/; outside links go to the opener.
#pragma once

#include <string>

#include "commands/call.h"
#include "shell/config.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace hz::shell {

class Events;
class Opener;

// May the page (or one of its frames) go there? The page's own origin, and
// the blob: and about: documents its frames show.
bool is_page_address(std::string_view uri);

class Window {
 public:
  Window(GtkApplication* app, const WindowConfig& config, WebKitWebContext* context, bool automation, Events& events,
         Opener& opener);

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::string& label() const { return label_; }

  void show();
  // Restored when minimised, focused and raised.
  void present();
  void set_title(const app::json& args, app::AnswerChannel answer);

 private:
  static int decide_policy(WebKitWebView*, WebKitPolicyDecision*, int type, void* self);

  std::string label_;
  std::string start_uri_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Events& events_;
  Opener& opener_;
};

}  // namespace hz::shell
