// Serving the embedded page files under corvane://localhost/: exact key, then the fallbacks of
// `AssetTable::resolve`; each file decompressed anew per request; HTML with the content policy.
#include <libsoup/soup.h>

#include <cstring>

#include "shell/shell_impl.h"

namespace corvane::shell {

namespace {

// The caller must return right after this, because the request is finished here. The error is
// still ours after the call and is freed.
void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Finishes the request exactly once on every path, either through fail_request or with the
// response at the end.
void serve_page_request(WebKitURISchemeRequest* request, Shell::Impl& impl) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri)) {
    fail_request(request, std::string("not a page of this program: ") + (uri ? uri : ""));
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null or empty path stands for the root, so resolve is given at least "/".
  const std::string path = raw_path && raw_path[0] ? raw_path : "/";
  auto key = impl.context.assets.resolve(path);
  if (!key) {
    fail_request(request, "no page file for " + path);
    return;
  }
  auto body = impl.context.assets.load(*key);
  if (!body) {
    fail_request(request, body.error().to_string());
    return;
  }

  const std::string_view type = content_type_for(*key);
  const bool text = type.starts_with("text/") || type == "application/json";
  // Texts and JSON get the charset: "text/html" becomes "text/html; charset=utf-8", while an image
  // type stays bare.
  const std::string content_type = std::string(type) + (text ? "; charset=utf-8" : "");

  // The body moves to the heap because the stream is read after this function has returned; the
  // free function deletes it with the last reference to the bytes.
  auto* bytes = new std::string(std::move(*body));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, bytes);
  const gint64 length = static_cast<gint64>(g_bytes_get_size(data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the bytes, so ours can go; the same holds for the stream
  // once the response has it.
  g_bytes_unref(data);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Compares the bare type, as content_type already carries the charset and would not match.
  if (type == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", impl.html_policy.c_str());
  // Takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace corvane::shell
