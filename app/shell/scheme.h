// The page's own scheme, hz://app/: the embedded files on GET, with their
// type, the content-security policy and nosniff; the command bridge on POST
// under /ipc/<command>.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace hz::shell {

class Bridge;

class Scheme {
 public:
  Scheme(std::string content_security_policy, Bridge& bridge)
      : csp_(std::move(content_security_policy)), bridge_(bridge) {}
  // Registers the scheme (as secure) with the context.
  void register_with(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, void* self);
  void serve(WebKitURISchemeRequest* request);

  std::string csp_;
  Bridge& bridge_;
};

}  // namespace hz::shell
