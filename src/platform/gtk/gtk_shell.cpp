#include "platform/gtk/gtk_shell.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_exit_deadline.hpp"
#include "commands/media_bin_clipboard.hpp"
#include "platform/gtk/clipboard.hpp"
#include "platform/gtk/dialogs.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/hidden_page.hpp"
#include "platform/event_listeners.hpp"
#include "platform/invoke_bridge.hpp"
#include "platform/updater/program_path.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

extern char** environ;

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::gtk";

using Work = std::function<void()>;

gboolean run_posted(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Work*>(data); }

std::string not_found(std::string_view label) { return std::string(label) + " window not found"; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (window->shell->dispatch(run_event::WindowCloseRequested{window->label}) == RunEventReply::prevent) {
        return TRUE;
    }
    save_window_state(*window);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->shell->on_window_destroyed(window);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->shell->dispatch(run_event::WindowFocused{window->label});
    return FALSE;
}

// The pages' storage (local storage, caches) lives in the application's own
// per-user folders rather than in folders named after the program.
WebKitWebContext* create_web_context() {
    auto data = utils::data_dir();
    auto cache = utils::cache_dir();
    if (!data || !cache) {
        log::warn(kLogTarget, "no private folders for the pages' storage; using the webview's own",
                  {{"error", (!data ? data.error() : cache.error()).to_string()}});
        return webkit_web_context_new();
    }
    const std::string data_dir = (*data / "webview").string();
    const std::string cache_dir = (*cache / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// The window over the work area of the display it will open on (the
// primary one, else the first): the part without panels and docks. The
// window clamp then keeps a decorated frame inside it too.
void fill_work_area(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= 0) return;
    gtk_window_set_default_size(window, work.width, work.height);
    gtk_window_move(window, work.x, work.y);
}

}  // namespace

GtkShell::GtkShell(AppDefinition definition)
    : definition_(std::move(definition)),
      main_thread_(std::this_thread::get_id()),
      invoke_key_(bridge::new_invoke_key()) {}

GtkShell::~GtkShell() {
    end_lifetime();
    cleanup_before_exit();
}

int GtkShell::run() {
    context_ = create_web_context();
    register_page_scheme(*this);
    register_stream_scheme(*this);
    managed().manage(make_dialog_service([this](std::function<void()> work) { run_on_main(std::move(work)); },
                                         [this] { return loop_ended_.load(); }));
    managed().manage(make_hidden_pages([this](std::function<void()> work) { run_on_main(std::move(work)); }));
    install_menu_host(*this);
    install_preview_host(*this);
    install_monitor_drag_host(*this);
    if (definition_.automation) {
        enable_automation(*this);
    }
    for (const app_handlers::WindowConfig& config : app_handlers::app_config().windows) {
        if (config.create) {
            make_window(config, std::string(config.label), {});
        }
    }
    if (definition_.single_instance) {
        definition_.single_instance->start([this](SecondLaunch launch) {
            run_on_main([this, launch = std::move(launch)] {
                if (definition_.on_second_launch) definition_.on_second_launch(*this, launch);
            });
        });
    }
    // The setup hook runs once the loop is ready, before any run event.
    run_on_main([this] {
        if (definition_.setup) definition_.setup(*this);
        dispatch(run_event::Ready{});
    });
    gtk_main();
    loop_ended_ = true;
    cleanup_before_exit();
    return app_exit_deadline::EXIT_CODE.load();
}

void GtkShell::make_window(const app_handlers::WindowConfig& config, const std::string& label,
                           PageLoadHook on_page_load) {
    auto owned = std::make_unique<ShellWindow>();
    ShellWindow* window = owned.get();
    window->shell = this;
    window->label = label;
    window->on_page_load = std::move(on_page_load);

    GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window->window = GTK_WIDGET(gtk_window);
    gtk_window_set_title(gtk_window, std::string(config.title).c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    if (config.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_inner_size->width);
        geometry.min_height = static_cast<int>(config.min_inner_size->height);
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_accept_focus(gtk_window, config.focusable);
    if (!restore_window_state(*window) && config.fill_work_area) fill_work_area(gtk_window);
    if (config.transparent) prepare_transparent_window(*window);

    window->view = create_web_view(*this, *window);
    if (config.devtools) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window->view),
                                                    *config.devtools ? TRUE : FALSE);
    }
    attach_mouse_navigation(*window);
    attach_window_clamp(*window);
    // Ctrl+Q and every other key of the bar come with its items.
    window->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(window->view));
    gtk_container_add(GTK_CONTAINER(gtk_window), attach_menu_bar(*this, *window, window->overlay));
    gtk_widget_show(GTK_WIDGET(window->view));
    gtk_widget_show(window->overlay);

    g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_in), window);

    windows_.push_back(std::move(owned));
    {
        std::lock_guard lock(labels_mutex_);
        labels_.push_back(window->label);
    }
    const std::string address = bridge::page_address(config.url);
    webkit_web_view_load_uri(window->view, address.c_str());
    if (config.visible) {
        gtk_widget_show(window->window);
    }
}

void GtkShell::on_window_destroyed(ShellWindow* window) {
    // Nothing may reach the window's record once it is gone.
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view),
                                         window);
    g_signal_handlers_disconnect_by_data(window->window, window);
    const std::string label = window->label;
    {
        std::lock_guard lock(labels_mutex_);
        std::erase(labels_, label);
    }
    std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
    dispatch(run_event::WindowDestroyed{label});
}

ShellWindow* GtkShell::find(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label == label) return window.get();
    }
    return nullptr;
}

RunEventReply GtkShell::dispatch(const RunEvent& event) {
    return definition_.on_run_event ? definition_.on_run_event(*this, event) : RunEventReply::proceed;
}

void GtkShell::run_on_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Work(std::move(work)), &delete_posted);
}

WindowResult GtkShell::on_main(std::function<WindowResult()> work) const {
    if (on_main_thread()) {
        return work();
    }
    auto promise = std::make_shared<std::promise<WindowResult>>();
    auto future = promise->get_future();
    const_cast<GtkShell*>(this)->run_on_main(
        [promise, work = std::move(work)] { promise->set_value(work()); });
    // A loop that has ended runs nothing more: do not wait for it.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (loop_ended_) {
            return std::unexpected(std::string("the event loop has ended"));
        }
    }
    return future.get();
}

std::vector<std::string> GtkShell::window_labels() const {
    std::lock_guard lock(labels_mutex_);
    return labels_;
}

bool GtkShell::has_window(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return std::ranges::find(labels_, label) != labels_.end();
}

std::optional<bool> GtkShell::is_window_visible(std::string_view label) const {
    std::optional<bool> visible;
    const auto read = on_main([&]() -> WindowResult {
        if (ShellWindow* window = find(label)) {
            visible = gtk_widget_get_visible(window->window) != FALSE;
        }
        return {};
    });
    return read ? visible : std::nullopt;
}

WindowResult GtkShell::show_window(std::string_view label) {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(not_found(label));
        gtk_widget_show(window->window);
        return {};
    });
}

WindowResult GtkShell::hide_window(std::string_view label) {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(not_found(label));
        gtk_widget_hide(window->window);
        return {};
    });
}

WindowResult GtkShell::focus_window(std::string_view label) {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(not_found(label));
        gtk_window_present(GTK_WINDOW(window->window));
        return {};
    });
}

WindowResult GtkShell::set_window_title(std::string_view label, std::string_view title) {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(not_found(label));
        gtk_window_set_title(GTK_WINDOW(window->window), std::string(title).c_str());
        return {};
    });
}

WindowResult GtkShell::reload_window(std::string_view label) {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(not_found(label));
        webkit_web_view_reload(window->view);
        return {};
    });
}

// The back end hears every event sent, whether or not a window is there to
// receive it: an import into a project whose window just closed still
// happened.
void GtkShell::notify_back_end(std::string_view event) {
    if (const auto listeners = managed().get<EventListeners>()) listeners->notify(event);
}

bool GtkShell::emit_to(std::string_view window_label, std::string_view event,
                       const nlohmann::json& payload) {
    notify_back_end(event);
    if (!has_window(window_label)) {
        return false;
    }
    deliver_event(window_label, std::string(event),
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

void GtkShell::emit_all(std::string_view event, const nlohmann::json& payload) {
    notify_back_end(event);
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const std::string& label : window_labels()) {
        deliver_event(label, std::string(event), text);
    }
}

void GtkShell::deliver_event(std::string_view label, const std::string& event,
                             const std::string& payload) {
    run_on_main([this, label = std::string(label), event, payload] {
        ShellWindow* window = find(label);
        if (window == nullptr) return;
        const char* uri = webkit_web_view_get_uri(window->view);
        if (uri == nullptr || !bridge::is_own_page(uri)) return;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "event", g_variant_new_take_string(
                                                             g_utf8_make_valid(event.c_str(), -1)));
        g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
        call_page(window->view, "window.__TAVIK_IPC__?.__emit(event, payload);",
                  g_variant_dict_end(&arguments));
    });
}

void GtkShell::request_exit(std::optional<std::int32_t> code) {
    run_on_main([this, code] { handle_exit_request(code); });
}

void GtkShell::handle_exit_request(std::optional<std::int32_t> code) {
    if (exit_started_) {
        return;
    }
    if (dispatch(run_event::ExitRequested{code}) == RunEventReply::prevent) {
        return;
    }
    exit_started_ = true;
    gtk::save_window_states(*this);
    dispatch(run_event::Exit{});  // a restart does not come back from here
    cleanup_before_exit();
    loop_ended_ = true;
    gtk_main_quit();
}

void GtkShell::cleanup_before_exit() {
    std::lock_guard lock(cleanup_mutex_);
    if (definition_.single_instance) {
        definition_.single_instance->close();
    }
}

void GtkShell::end_process(int status) {
    cleanup_before_exit();
    std::fflush(nullptr);
    std::_Exit(status);
}

void GtkShell::relaunch() {
    cleanup_before_exit();
    std::vector<char*> argv;
    for (const std::string& arg : definition_.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // Descriptors the toolkits opened without close-on-exec must not leak
    // into the new program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // After an installed update /proc/self/exe is the replaced program;
    // the path it was started from holds the new one.
    const std::string& program = updater::launched_program().native();
    ::execve(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data(), environ);
    std::fprintf(stderr, "tavik-app: relaunch failed: %s\n", std::strerror(errno));
    std::_Exit(1);
}

int run_app(AppDefinition definition) {
    g_set_prgname("tavik-app");
    g_set_application_name("Tavik");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "tavik-app: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?).\n"
                     "Run it on a desktop, or in the background on a virtual display:\n"
                     "  xvfb-run -a scripts/run --background\n");
        return 1;
    }
    GtkShell shell(std::move(definition));
    commands::media_bin_clipboard::manage_clipboard_uri_reader(shell.managed(), &request_clipboard_uris);
    return shell.run();
}

}  // namespace tavik::platform::gtk
