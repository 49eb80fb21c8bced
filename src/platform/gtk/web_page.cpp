// The page side of a window: the application's own scheme serving the
// embedded page, the invoke bridge injected into our pages only, answers and
// events into the page, and the rule that a window never leaves our pages.

#include <cstdio>
#include <string>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app_handlers/assets.hpp"
#include "app_handlers/permissions.hpp"
#include "platform/gtk/drop_recording.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/invoke_bridge.hpp"
#include "runtime/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::gtk::web_page";

// The path of one of our addresses, as it arrived (still percent-encoded),
// without query or fragment.
std::string request_path(std::string_view uri) {
    std::string_view rest = uri.substr(bridge::kPageOrigin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

void finish_request(WebKitURISchemeRequest* request,
                    const std::optional<app_handlers::ServedAsset>& served) {
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!bridge::is_own_page(uri)) {
        finish_request(request, std::nullopt);
        return;
    }
    // Decompressing a large file must not hold up the event loop; the
    // request is finished back on the main thread, which owns it.
    g_object_ref(request);
    asio::post(runtime::blocking_pool(), [shell, request, path = request_path(uri)] {
        auto served = app_handlers::serve_asset(path);
        shell->run_on_main([request, served = std::move(served)] {
            finish_request(request, served);
            g_object_unref(request);
        });
    });
}

void drop_call(const ShellWindow& window, std::string_view reason) {
    std::fprintf(stderr, "tavik-app: dropped an IPC call in window %s: %.*s\n", window.label.c_str(),
                 static_cast<int>(reason.size()), reason.data());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    GtkShell& shell = *window->shell;
    const char* uri = webkit_web_view_get_uri(window->view);
    if (uri == nullptr || !bridge::is_own_page(uri)) {
        drop_call(*window, std::string("the page is not one of the application's: ") +
                               (uri != nullptr ? uri : "no address"));
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        drop_call(*window, "the message is not a bridge call");
        return;
    }
    gchar* text = jsc_value_to_string(value);
    auto call = bridge::read_page_call(text, shell.invoke_key());
    g_free(text);
    if (!call) {
        drop_call(*window, call.error());
        return;
    }

    const std::string label = window->label;
    const std::uint64_t generation = window->page_generation;
    const std::uint64_t id = call->id;
    if (app_handlers::is_service_command_key(call->command)) {
        ipc::Answer answer = shell.definition().services
                                 ? shell.definition().services(shell, call->command, call->body, label)
                                 : ipc::Answer(ipc::AnswerError{R"("no shell services")"});
        answer_page_call(shell, label, generation, id, std::move(answer));
        return;
    }
    ipc::IpcCall ipc_call{
        .command = std::move(call->command),
        .body = std::move(call->body),
        .window_label = label,
        .app = &shell,
        .reply = ipc::Reply([shell = &shell, label, generation, id](ipc::Answer answer) {
            shell->run_on_main([shell, label, generation, id, answer = std::move(answer)]() mutable {
                answer_page_call(*shell, label, generation, id, std::move(answer));
            });
        }),
    };
    shell.definition().invoke(shell, std::move(ipc_call));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && (bridge::is_own_page(uri) || std::string_view(uri) == "about:blank")) {
        return FALSE;
    }
    // The bridge exists only for our own pages; a window never shows another.
    log::warn(kLogTarget, "navigation away from the application's pages refused",
              {{"uri", uri != nullptr ? uri : ""}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++window->page_generation;
    }
    if (window->on_page_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
        window->on_page_load(event == WEBKIT_LOAD_FINISHED);
    }
}

gboolean on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (window->shell->dispatch(run_event::WindowCloseRequested{window->label}) ==
        RunEventReply::proceed) {
        save_window_state(*window);
        gtk_widget_destroy(window->window);
    }
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    log::warn(kLogTarget, "the page's web process ended",
              {{"label", static_cast<ShellWindow*>(data)->label},
               {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
}

}  // namespace

void register_page_scheme(GtkShell& shell) {
    WebKitWebContext* context = shell.web_context();
    const std::string scheme(bridge::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request, &shell,
                                           nullptr);
    // Our pages are a secure context, like pages served over HTTPS.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

WebKitWebView* create_web_view(GtkShell& shell, ShellWindow& window) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::vector<std::string> pages = bridge::page_patterns();
    std::vector<const gchar*> allowed;
    for (const std::string& pattern : pages) allowed.push_back(pattern.c_str());
    allowed.push_back(nullptr);
    const std::string script = bridge::bridge_script(shell.invoke_key(), window.label);
    WebKitUserScript* bridge_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed.data(), nullptr);
    webkit_user_content_manager_add_script(manager, bridge_script);
    webkit_user_script_unref(bridge_script);
    const std::string signal =
        "script-message-received::" + std::string(bridge::kMessageHandler);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &window);
    webkit_user_content_manager_register_script_message_handler(
        manager, std::string(bridge::kMessageHandler).c_str());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "user-content-manager", manager,
        "is-controlled-by-automation", shell.definition().automation ? TRUE : FALSE, nullptr));
    g_object_unref(manager);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    record_drags_over(GTK_WIDGET(view));
    return view;
}

void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

void answer_page_call(GtkShell& shell, const std::string& label, std::uint64_t generation,
                      std::uint64_t id, ipc::Answer answer) {
    ShellWindow* window = shell.find(label);
    if (window == nullptr || window->page_generation != generation) {
        return;  // the window or the page that made the call is gone
    }
    bridge::PageAnswer page = bridge::page_answer(id, std::move(answer));
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "id", g_variant_new_double(static_cast<double>(page.id)));
    g_variant_dict_insert_value(&arguments, "kind", g_variant_new_string(std::string(page.kind).c_str()));
    g_variant_dict_insert_value(&arguments, "data",
                                g_variant_new_take_string(g_utf8_make_valid(page.data.c_str(),
                                                                            static_cast<gssize>(page.data.size()))));
    call_page(window->view, "window.__TAVIK_IPC__?.__answer(id, kind, data);",
              g_variant_dict_end(&arguments));
}

}  // namespace tavik::platform::gtk
