// Events to the page: sent from any thread, delivered on the main thread by
// evaluating hz.__deliver(name, payload) in the page. Events that wait for
// the page (the launch requests) are held per name until the page listens
// for that name; a new page load forgets what the old page listened for.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>

typedef struct _WebKitWebView WebKitWebView;

namespace hz::shell {

class Events {
 public:
  enum class Delivery {
    Hold,        // kept until the page listens for the name
    IfListened,  // dropped unless the page listens now (drag and drop)
  };

  void attach(WebKitWebView* view) { view_ = view; }
  // Any thread; payload is JSON text.
  void emit(std::string_view name, std::string payload, Delivery delivery = Delivery::Hold);

  // Main thread.
  void listen(const std::string& name);
  void page_started();

 private:
  void deliver(const std::string& name, const std::string& payload);

  WebKitWebView* view_ = nullptr;
  std::set<std::string> listened_;
  std::deque<std::pair<std::string, std::string>> held_;
};

}  // namespace hz::shell
