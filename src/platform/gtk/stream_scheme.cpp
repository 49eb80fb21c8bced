// The `stream` scheme on WebKitGTK: media bytes for the page (and the
// `asset` scheme: files of the cache scope). The request is
// read on the main thread, served on the blocking pool (never a thread per
// request), and finished back on the main thread, which owns it.

#include <gio/gunixinputstream.h>

#include <memory>
#include <string>

#include <asio/post.hpp>

#include "app/app_protocol.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kOwnPrefix = "stream://localhost/";

std::optional<std::string> request_header(SoupMessageHeaders* headers, const char* name) {
    if (headers == nullptr) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string window_label_of(GtkShell& shell, WebKitWebView* view) {
    for (const std::string& label : shell.window_labels()) {
        if (ShellWindow* window = shell.find(label); window != nullptr && window->view == view) return label;
    }
    return {};
}

void finish(WebKitURISchemeRequest* request, app_protocol::StreamResponse served) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (served.file) {
        // The stream owns the descriptor from here and closes it.
        stream = g_unix_input_stream_new(served.file.release(), TRUE);
        length = static_cast<gint64>(served.file_length);
    } else {
        GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        length = static_cast<gint64>(served.body.size());
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_stream_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    app_protocol::StreamRequest stream_request;
    stream_request.uri = webkit_uri_scheme_request_get_uri(request);
    if (!std::string_view(stream_request.uri).starts_with(kOwnPrefix)) {
        app_protocol::StreamResponse refused;
        refused.status = 404;
        refused.body = "not found";
        finish(request, std::move(refused));
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    stream_request.origin = request_header(headers, "Origin");
    stream_request.range = request_header(headers, "Range");
    std::string label = window_label_of(*shell, webkit_uri_scheme_request_get_web_view(request));

    g_object_ref(request);
    asio::post(runtime::blocking_pool(),
               [shell, request, stream_request = std::move(stream_request), label = std::move(label)] {
                   // Shared: work for the main thread must be copyable, the
                   // answer (it may own the file) is not.
                   // The snapshot is built per request on this pool thread and
                   // dropped with the answer: a project change counts at once.
                   const app_protocol::StreamMediaAccess access = app_protocol::access_for_window(*shell, label);
                   auto served = std::make_shared<app_protocol::StreamResponse>(
                       app_protocol::handle_stream_request(stream_request, access));
                   shell->run_on_main([request, served] {
                       finish(request, std::move(*served));
                       g_object_unref(request);
                   });
               });
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    g_object_ref(request);
    asio::post(runtime::blocking_pool(), [shell, request, uri = std::string(webkit_uri_scheme_request_get_uri(request))] {
        const auto roots = app_protocol::asset_scope_roots();
        auto served = std::make_shared<app_protocol::StreamResponse>(app_protocol::handle_asset_request(uri, roots));
        shell->run_on_main([request, served] {
            finish(request, std::move(*served));
            g_object_unref(request);
        });
    });
}

}  // namespace

void register_stream_scheme(GtkShell& shell) {
    WebKitWebContext* context = shell.web_context();
    const std::string scheme(app_protocol::STREAM_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_stream_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Our pages are a secure context; media from here must count as secure
    // too, and fetches from the page need CORS answers.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // Files of the cache scope, for images the page shows by path.
    const std::string asset(app_protocol::ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context, asset.c_str(), &on_asset_request, &shell, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
}

}  // namespace tavik::platform::gtk
