/*
 * Serves the hz scheme to the web view. serve builds a reply callback for each request, rejects
 * other hosts, sends POST requests under the bridge prefix to the bridge with their body, and
 * answers everything else from the embedded assets. The reply callback may be called from any
 * thread; it builds the response on the main thread.
 */
#include "shell/scheme.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/names.h"

namespace hz::shell {

namespace {

// Finishes the request with the reply, on the main thread. Holds its own
// reference to the request until then.
Reply reply_to(WebKitURISchemeRequest* request, std::string csp) {
  // The reference taken here is dropped by the shared_ptr's deleter, on the main thread, once the
  // last copy of the reply is gone.
  g_object_ref(request);
  auto req = std::shared_ptr<WebKitURISchemeRequest>(
      request, [](WebKitURISchemeRequest* r) { on_main_thread([r] { g_object_unref(r); }); });
  return [req, csp = std::move(csp)](HttpReply reply) {
    on_main_thread([req, csp, reply = std::move(reply)] {
      // The body bytes are copied into the GBytes, so the reply may go away afterwards.
      GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
      g_object_unref(stream);
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
      // The type is set on the response and again as a header, beside the fixed nosniff, policy
      // and no-store headers.
      webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(req.get(), response);
      g_object_unref(response);
    });
  };
}

struct BodyRead {
  Bridge* bridge;
  std::string command;
  Reply reply;
};

void body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GOutputStream* out = G_OUTPUT_STREAM(source);
  GError* error = nullptr;
  // A failed splice answers with the plain failure status and the unreadable-body text.
  g_output_stream_splice_finish(out, result, &error);
  if (error) {
    g_error_free(error);
    g_object_unref(out);
    return read->reply(bridge_failure(STATUS_PLAIN_FAILURE, std::string(FAIL_BODY_UNREADABLE)));
  }
  // Stealing the memory stream's bytes leaves it empty; the stream itself is released right after.
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
  g_object_unref(out);
  gsize size = 0;
  auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty body can come back with a null pointer, so an empty string is used then.
  std::string body(data_ptr ? data_ptr : "", size);
  g_bytes_unref(bytes);
  read->bridge->call(read->command, body, std::move(read->reply));
}

}  // namespace

void Scheme::register_with(WebKitWebContext* context) {
  std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Scheme::on_request(WebKitURISchemeRequest* request, void* self) { static_cast<Scheme*>(self)->serve(request); }

void Scheme::serve(WebKitURISchemeRequest* request) {
  Reply reply = reply_to(request, csp_);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_ENCODED_PATH, nullptr);
  // A URI that does not parse gives an empty host and path, and so a not-found answer.
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (host != HOST) return reply(bridge_failure(STATUS_NOT_FOUND, std::string(FAIL_NOT_FOUND) + uri_text));

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  bool post = method && g_ascii_strcasecmp(method, "POST") == 0;
  if (path.starts_with(BRIDGE_PREFIX)) {
    if (!post) return reply(bridge_failure(STATUS_METHOD, std::string(FAIL_NOT_POST)));
    // The command name is percent-decoded; a name that cannot be decoded becomes an empty command.
    char* name = g_uri_unescape_string(path.c_str() + BRIDGE_PREFIX.size(), nullptr);
    std::string command = name ? name : "";
    g_free(name);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // A request without a body reaches the bridge with an empty body.
    if (!body) return bridge_.call(command, "", std::move(reply));
    GOutputStream* out = g_memory_output_stream_new_resizable();
    auto* read = new BodyRead{&bridge_, std::move(command), std::move(reply)};
    // Both streams are closed when the splice ends, and body_read then hands the body to the
    // bridge.
    g_output_stream_splice_async(out, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, body_read, read);
    g_object_unref(body);
    return;
  }

  const Asset* asset = find_asset(path);
  if (!asset) return reply(bridge_failure(STATUS_NOT_FOUND, std::string(FAIL_NOT_FOUND) + path));
  auto content = decode_asset(*asset);
  // An asset that fails to decode answers with the decoder's error text.
  if (!content) return reply(bridge_failure(STATUS_OTHER_ERROR, content.error()));
  reply(HttpReply{STATUS_OK, std::string(asset->content_type), std::move(*content)});
}

}  // namespace hz::shell
