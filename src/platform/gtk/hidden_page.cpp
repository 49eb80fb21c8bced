// Hidden pages of outside sites. Each page gets a web context of its own: a
// separate web process and website data kept in memory, or in the page's own
// data folder when it names one, so nothing it stores reaches the
// application's windows or their web data, and
// neither the application's scheme nor its invoke bridge exists there (the
// user content manager holds our one script and no message handler). The
// window is never shown and takes no focus; whatever would surface to the
// user (new windows, script dialogs, permission and file prompts, sound) is
// refused or muted.

#include "platform/gtk/hidden_page.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::gtk::hidden_page";

// A context whose cookies and site data live under `folder` (made private:
// they are a site's login and tracking state), apart from every other web
// data of the application.
WebKitWebContext* persistent_context(const std::filesystem::path& folder) {
    if (!utils::ensure_private_dir(folder)) return nullptr;
    const std::string data = (folder / "data").string();
    const std::string cache = (folder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    if (manager == nullptr) return nullptr;
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    if (context != nullptr) {
        const std::string cookies = (folder / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    g_object_unref(manager);
    return context;
}

struct PageView {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;  // our reference
    std::function<bool(std::string_view)> allow;
};

gboolean on_hidden_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* page = static_cast<PageView*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool allowed = page->allow ? page->allow(uri != nullptr ? uri : "") : true;
    // A hidden page never opens a window of its own, allowed or not.
    if (!allowed || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Alerts, confirms and prompts are answered as dismissed: no dialog of an
// outside page appears on the user's desktop.
gboolean on_hidden_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

gboolean on_hidden_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_hidden_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

void on_hidden_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    log::warn(kLogTarget, "a hidden page's web process ended",
              {{"label", static_cast<PageView*>(data)->label},
               {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
}

class GtkHiddenPages final : public HiddenPages, public std::enable_shared_from_this<GtkHiddenPages> {
public:
    explicit GtkHiddenPages(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

    ~GtkHiddenPages() override {
        // Pages still open here belong to a loop that is gone (this runs at
        // exit, maybe off the main thread): their views go with the process,
        // and the records their signals point to are left to them.
        for (auto& page : pages_) static_cast<void>(page.release());
    }

    void open(HiddenPage page, Done done) override {
        post_([self = shared_from_this(), page = std::move(page), done = std::move(done)]() mutable {
            done(self->open_now(std::move(page)));
        });
    }

    void navigate(std::string label, std::string url, Done done) override {
        post_([self = shared_from_this(), label = std::move(label), url = std::move(url),
               done = std::move(done)] { done(self->navigate_now(label, url)); });
    }

    void close(std::string label) override {
        post_([self = shared_from_this(), label = std::move(label)] { self->close_now(label); });
    }

private:
    PageView* find(std::string_view label) const {
        for (const auto& page : pages_) {
            if (page->label == label) return page.get();
        }
        return nullptr;
    }

    std::expected<void, std::string> open_now(HiddenPage spec) {
        if (find(spec.label) != nullptr) return std::unexpected(fmt::format("a page named {} is open", spec.label));
        auto owned = std::make_unique<PageView>();
        PageView* page = owned.get();
        page->label = spec.label;
        page->allow = std::move(spec.allow_navigation);
        page->context = spec.data_folder.empty() ? webkit_web_context_new_ephemeral() : persistent_context(spec.data_folder);
        if (page->context == nullptr) return std::unexpected(std::string("no web context could be made"));

        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        if (!spec.document_start_script.empty()) {
            WebKitUserScript* script =
                webkit_user_script_new(spec.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        }
        page->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page->context,
                                                  "user-content-manager", manager, nullptr));
        g_object_unref(manager);
        if (page->view == nullptr) {
            g_object_unref(page->context);
            return std::unexpected(std::string("no web view could be made"));
        }
        WebKitSettings* settings = webkit_web_view_get_settings(page->view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_web_view_set_is_muted(page->view, TRUE);
        g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_hidden_decide_policy), page);
        g_signal_connect(page->view, "script-dialog", G_CALLBACK(on_hidden_script_dialog), page);
        g_signal_connect(page->view, "permission-request", G_CALLBACK(on_hidden_permission_request), page);
        g_signal_connect(page->view, "run-file-chooser", G_CALLBACK(on_hidden_file_chooser), page);
        g_signal_connect(page->view, "web-process-terminated", G_CALLBACK(on_hidden_process_ended), page);

        page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(page->window), page->label.c_str());
        gtk_window_set_accept_focus(GTK_WINDOW(page->window), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(page->window), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(page->window), TRUE);
        gtk_window_set_default_size(GTK_WINDOW(page->window), 1280, 800);
        gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
        gtk_widget_show(GTK_WIDGET(page->view));  // the window itself stays hidden
        webkit_web_view_load_uri(page->view, spec.url.c_str());
        pages_.push_back(std::move(owned));
        return {};
    }

    std::expected<void, std::string> navigate_now(std::string_view label, const std::string& url) {
        PageView* page = find(label);
        if (page == nullptr) return std::unexpected(std::string("no such page"));
        webkit_web_view_load_uri(page->view, url.c_str());
        return {};
    }

    void close_now(std::string_view label) {
        for (auto it = pages_.begin(); it != pages_.end(); ++it) {
            if ((*it)->label != label) continue;
            PageView* page = it->get();
            g_signal_handlers_disconnect_by_data(page->view, page);
            webkit_web_view_stop_loading(page->view);
            gtk_widget_destroy(page->window);  // takes the view with it
            g_object_unref(page->context);
            pages_.erase(it);
            return;
        }
    }

    std::function<void(std::function<void()>)> post_;
    std::vector<std::unique_ptr<PageView>> pages_;  // main thread only
};

}  // namespace

std::shared_ptr<HiddenPages> make_hidden_pages(std::function<void(std::function<void()>)> post) {
    return std::make_shared<GtkHiddenPages>(std::move(post));
}

}  // namespace tavik::platform::gtk
