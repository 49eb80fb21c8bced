#pragma once
// The GTK shell: one GtkWindow with one WebKitWebView per window label,
// all sharing one web context that serves the application's own scheme.
// Every GTK and WebKit object is touched on the main thread only; calls from
// other threads are posted there.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_config.hpp"
#include "platform/app_definition.hpp"
#include "platform/shell.hpp"

namespace tavik::platform::gtk {

class GtkShell;

// One window of the shell.
struct ShellWindow {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The webview's container: the native preview monitors lie over the page in it.
    GtkWidget* overlay = nullptr;
    // Counts committed page loads: an answer meant for an earlier page of the
    // window is not delivered to the page that replaced it.
    std::uint64_t page_generation = 0;
    // Told of every page load start and finish (editor windows of launches).
    PageLoadHook on_page_load;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(AppDefinition definition);
    ~GtkShell() override;

    // Creates the configured windows and runs the loop; the exit status.
    int run();


    // AppHandle
    bool emit_to(std::string_view window_label, std::string_view event,
                 const nlohmann::json& payload) override;
    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    void run_on_main(std::function<void()> work) override;

    // Shell
    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    std::optional<bool> is_window_visible(std::string_view label) const override;
    WindowResult show_window(std::string_view label) override;
    WindowResult hide_window(std::string_view label) override;
    WindowResult focus_window(std::string_view label) override;
    WindowResult set_window_title(std::string_view label, std::string_view title) override;
    WindowResult reload_window(std::string_view label) override;
    WindowResult create_window(const app_handlers::WindowConfig& config, const std::string& label,
                               PageLoadHook on_page_load) override;
    WindowResult destroy_window(std::string_view label) override;
    WindowQuery<double> scale_factor(std::string_view label) const override;
    WindowQuery<Point> outer_position(std::string_view label) const override;
    WindowQuery<Extent> inner_size(std::string_view label) const override;
    WindowQuery<Extent> outer_size(std::string_view label) const override;
    WindowQuery<WindowFlags> window_flags(std::string_view label) const override;
    WindowResult set_maximized(std::string_view label, bool maximized) override;
    WindowResult set_fullscreen(std::string_view label, bool fullscreen) override;
    WindowResult set_minimized(std::string_view label, bool minimized) override;
    WindowResult set_outer_position(std::string_view label, Point position) override;
    WindowResult set_inner_size(std::string_view label, Extent size) override;
    WindowQuery<std::vector<Display>> displays() const override;
    WindowQuery<std::optional<Display>> current_display(std::string_view label) const override;
    WindowQuery<std::optional<Display>> primary_display() const override;
    WindowResult save_window_states() override;
    void request_exit(std::optional<std::int32_t> code) override;
    void cleanup_before_exit() override;
    void end_process(int status) override;
    void relaunch() override;
    std::span<const std::string> launch_args() const override { return definition_.args; }

    // Used by the window and page code (main thread).
    const AppDefinition& definition() const { return definition_; }
    WebKitWebContext* web_context() const { return context_; }
    const std::string& invoke_key() const { return invoke_key_; }
    ShellWindow* find(std::string_view label) const;
    RunEventReply dispatch(const RunEvent& event);
    void on_window_destroyed(ShellWindow* window);

private:
    // Hands `event` to the back end's listeners (platform/event_listeners).
    void notify_back_end(std::string_view event);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Runs `work` on the main thread and waits for its result.
    WindowResult on_main(std::function<WindowResult()> work) const;
    // Runs `work` with the window on the main thread; "{label} window not
    // found" without one.
    WindowResult with_window(std::string_view label, std::function<WindowResult(ShellWindow&)> work) const;
    void make_window(const app_handlers::WindowConfig& config, const std::string& label,
                     PageLoadHook on_page_load);
    void handle_exit_request(std::optional<std::int32_t> code);
    void deliver_event(std::string_view label, const std::string& event, const std::string& payload);

    AppDefinition definition_;
    std::thread::id main_thread_;
    std::string invoke_key_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;  // main thread only

    // The labels of the windows that exist, readable from any thread.
    mutable std::mutex labels_mutex_;
    std::vector<std::string> labels_;

    std::atomic<bool> loop_ended_{false};
    bool exit_started_ = false;  // main thread only
    std::mutex cleanup_mutex_;
};

// Per-window page set-up: the bridge, the message handler, the scheme's
// pages and the navigation rules (web_page.cpp).
WebKitWebView* create_web_view(GtkShell& shell, ShellWindow& window);
void register_page_scheme(GtkShell& shell);
// The menu bar atop every window and the window's keys (menu_bar.cpp): the
// host is registered before the first window; each window's content is
// wrapped with its bar.
void install_menu_host(GtkShell& shell);
GtkWidget* attach_menu_bar(GtkShell& shell, ShellWindow& window, GtkWidget* content);
// Extra mouse buttons, swipes and the wheel source (mouse_nav.cpp).
void attach_mouse_navigation(ShellWindow& window);
// Keeps the window inside its display's work area and rescales a window
// restored at another display scale (window_clamp.cpp).
void attach_window_clamp(ShellWindow& window);
// The media scheme `stream` (stream_scheme.cpp).
void register_stream_scheme(GtkShell& shell);
// Calls a function of the page's bridge with named string/number arguments.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments);
// Answers one call of the page.
void answer_page_call(GtkShell& shell, const std::string& label, std::uint64_t generation,
                      std::uint64_t id, ipc::Answer answer);

// The window-state service (window_state.cpp): a window's saved frame
// applied as it is made (false: it had none), one window's or every
// window's frame saved.
bool restore_window_state(ShellWindow& window);
void save_window_state(const ShellWindow& window);
void save_window_states(const GtkShell& shell);

// The native preview monitors' views over the windows' pages
// (preview_view.cpp), registered as managed state.
void install_preview_host(GtkShell& shell);
// The tear-off drags of the preview monitors (monitor_drag.cpp).
void install_monitor_drag_host(GtkShell& shell);
// The see-through main window: an RGBA visual before the window is realised.
void prepare_transparent_window(ShellWindow& window);

// Automation for WebDriver (automation.cpp).
void enable_automation(GtkShell& shell);

}  // namespace tavik::platform::gtk
