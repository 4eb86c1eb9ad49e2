#include "shell/window.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/events.h"
#include "shell/names.h"
#include "shell/opener.h"

namespace hz::shell {

namespace {

WebKitUserContentManager* content_with_script_api() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string source(script_api_source());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer events) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Events*>(events)->page_started();
}

// The page asks to close (window.close() or the automation closing it).
void on_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

// Whether the page is drawn in its dark palette: the web view answers the
// page's colour-scheme query from GTK, dark when the application prefers a
// dark theme or the theme's name (or the one GTK_THEME forces) is a dark
// variant.
bool prefers_dark(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string_view name = theme ? theme : "";
  bool dark = prefer_dark || name.ends_with(":dark") || name.ends_with("-dark") || name.ends_with("-Dark");
  g_free(theme);
  const char* forced = g_getenv("GTK_THEME");  // the theme GTK was told to use instead
  return dark || (forced && std::string_view(forced).ends_with(":dark"));
}

// Until the page paints, the window and then the view show a background of
// their own: make both the page's (the style sheet's --bg of the palette in
// use), so that a dark system sees no light flash while the page loads.
void paint_page_background(GtkWindow* window, WebKitWebView* view) {
  bool dark = prefers_dark(gtk_widget_get_settings(GTK_WIDGET(view)));
  std::string_view hex = dark ? PAGE_BACKGROUND_DARK : PAGE_BACKGROUND_LIGHT;
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, hex.data());
  webkit_web_view_set_background_color(view, &colour);
  auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "hz-page-background"));
  if (!css) {
    css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "hz-page-background", css, g_object_unref);
  }
  std::string rule = "* { background-color: " + std::string(hex) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
}

void on_theme_changed(GtkSettings*, GParamSpec*, gpointer window) {
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  if (view) paint_page_background(GTK_WINDOW(window), view);
}

// Whether this process may draw on a GPU: a DRM render node it can open.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  for (const char* name; !found && (name = g_dir_read_name(dir));)
    found = g_str_has_prefix(name, "renderD") && g_access((std::string("/dev/dri/") + name).c_str(), R_OK | W_OK) == 0;
  g_dir_close(dir);
  return found;
}

// Without a GPU, the web view's accelerated compositing runs on a software
// GL implementation: the page paints much later and the web process holds
// about 90 MiB more than when it paints without compositing
// (bench/window_startup.py). With a GPU, WebKit's own choice stays.
void choose_acceleration(WebKitSettings* settings) {
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

bool is_page_address(std::string_view uri) {
  return uri.starts_with(ORIGIN_PREFIX) || uri.starts_with(std::string("blob:") + std::string(ORIGIN_PREFIX)) ||
         uri == "about:blank" || uri == "about:srcdoc";
}

Window::Window(GtkApplication* app, const WindowConfig& config, WebKitWebContext* context, bool automation,
               Events& events, Opener& opener)
    : label_(config.label), start_uri_(std::string(ORIGIN_PREFIX) + config.content), events_(events), opener_(opener) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(GTK_WIDGET(window_), label_.c_str());

  WebKitUserContentManager* content = content_with_script_api();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_acceleration(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &events_);
  g_signal_connect(view_, "close", G_CALLBACK(on_close), window_);
  paint_page_background(window_, view_);
  GtkSettings* gtk_settings = gtk_widget_get_settings(GTK_WIDGET(view_));
  g_signal_connect_object(gtk_settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed),
                          window_, G_CONNECT_DEFAULT);
  g_signal_connect_object(gtk_settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), window_,
                          G_CONNECT_DEFAULT);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  events_.attach(view_);
}

void Window::show() {
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void Window::present() {
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void Window::set_title(const app::json& args, app::AnswerChannel answer) {
  if (args.is_object() && args.contains("title") && args["title"].is_string())
    gtk_window_set_title(window_, args["title"].get<std::string>().c_str());
  answer(app::Answer::ok("null"));
}

int Window::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type, void* raw_self) {
  auto* self = static_cast<Window*>(raw_self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_address(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_outside_link(address)) self->opener_.launch(std::string(address), [](app::Answer) {});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace hz::shell
