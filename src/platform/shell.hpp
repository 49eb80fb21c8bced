#pragma once
// What the application's own window, quit and launch logic asks of the
// desktop shell, beyond what every command may use (AppHandle). The GTK
// shell implements it; tests use a fake.
//
// Window operations belong to the main thread. The GTK shell runs a call
// made on another thread there and waits until it has been delivered, so
// asynchronous commands may call these directly.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/window_geometry.hpp"

namespace tavik::app_handlers {
struct WindowConfig;
}

namespace tavik::platform {

// Nothing, or the window system's display text of why it refused.
using WindowResult = std::expected<void, std::string>;
template <typename T>
using WindowQuery = std::expected<T, std::string>;

// Called on every load-started (false) and load-finished (true) event of a
// window's page, on the main thread.
using PageLoadHook = std::function<void(bool finished)>;

class Shell : public AppHandle {
public:
    // Labels of the windows that exist now, in creation order.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(std::string_view label) const = 0;
    // Whether the window is shown; nothing when there is no such window.
    virtual std::optional<bool> is_window_visible(std::string_view label) const = 0;

    // A missing window fails with the label followed by " window not found".
    virtual WindowResult show_window(std::string_view label) = 0;
    virtual WindowResult hide_window(std::string_view label) = 0;
    virtual WindowResult focus_window(std::string_view label) = 0;
    virtual WindowResult set_window_title(std::string_view label, std::string_view title) = 0;
    virtual WindowResult reload_window(std::string_view label) = 0;

    // Creates a window from `config` under `label` (the config's own label is
    // not used), with the hook on its page loads. Fails with the window
    // system's text.
    virtual WindowResult create_window(const app_handlers::WindowConfig& config, const std::string& label,
                                       PageLoadHook on_page_load) = 0;
    // Destroys the window without raising a close request.
    virtual WindowResult destroy_window(std::string_view label) = 0;

    // The window's frame and states, physical pixels. Where the window
    // system keeps positions to itself (Wayland) moves are ignored and a
    // position read is the last one asked for.
    virtual WindowQuery<double> scale_factor(std::string_view label) const = 0;
    virtual WindowQuery<Point> outer_position(std::string_view label) const = 0;
    virtual WindowQuery<Extent> inner_size(std::string_view label) const = 0;
    virtual WindowQuery<Extent> outer_size(std::string_view label) const = 0;
    virtual WindowQuery<WindowFlags> window_flags(std::string_view label) const = 0;
    virtual WindowResult set_maximized(std::string_view label, bool maximized) = 0;
    virtual WindowResult set_fullscreen(std::string_view label, bool fullscreen) = 0;
    virtual WindowResult set_minimized(std::string_view label, bool minimized) = 0;
    virtual WindowResult set_outer_position(std::string_view label, Point position) = 0;
    virtual WindowResult set_inner_size(std::string_view label, Extent size) = 0;

    // The displays, the one that holds most of the window, and the primary.
    virtual WindowQuery<std::vector<Display>> displays() const = 0;
    virtual WindowQuery<std::optional<Display>> current_display(std::string_view label) const = 0;
    virtual WindowQuery<std::optional<Display>> primary_display() const = 0;

    // Writes every tracked window's frame to the window-state file now.
    virtual WindowResult save_window_states() = 0;

    // Asks the event loop to exit. The request passes the run-event handler,
    // which may prevent it; from any thread, handled on the main thread.
    virtual void request_exit(std::optional<std::int32_t> code) = 0;

    // The shell's own exit cleanup (its single-instance endpoint and the
    // like); safe to call more than once and from any thread.
    virtual void cleanup_before_exit() = 0;
    // Ends the process with `status` now. Does not return in the real shell.
    virtual void end_process(int status) = 0;
    // Starts this program again with the arguments and environment of this
    // launch, then ends this process. Does not return in the real shell.
    virtual void relaunch() = 0;

    // The arguments this process was started with, the program path first.
    virtual std::span<const std::string> launch_args() const = 0;

    // What a task that may outlive the shell holds instead of the shell
    // itself (a timer of the launch, a host that threads reach after the
    // main loop): `shell` is null once the shell is being destroyed, and it
    // is read and used only with `mutex` held.
    struct Lifetime {
        std::mutex mutex;
        Shell* shell = nullptr;
    };
    std::shared_ptr<Lifetime> lifetime() const { return lifetime_; }

protected:
    Shell() { lifetime_->shell = this; }
    ~Shell() override { end_lifetime(); }
    // A shell's own destructor calls this first, before any of its parts go.
    void end_lifetime() {
        std::lock_guard lock(lifetime_->mutex);
        lifetime_->shell = nullptr;
    }

private:
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace tavik::platform
