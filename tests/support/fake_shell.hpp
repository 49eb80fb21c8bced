#pragma once
// A desktop shell without a display, for the tests of the window, quit and
// launch logic: windows are labels with a visibility flag, and everything
// the logic asks of the shell is recorded. Work for the main thread runs at
// once on the calling thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"
#include "platform/shell.hpp"

namespace tavik::test {

struct EmittedEvent {
    std::string label;  // "*" for emit_all
    std::string event;
    nlohmann::json payload;
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// One window of the fake, with the frame the window-manager queries read.
struct FakeWindow {
    std::string label;
    bool visible = false;
    double scale = 1;
    platform::Point position{100, 100};      // outer frame, physical
    platform::Extent inner{1280, 800};       // content area, physical
    platform::Extent decoration{0, 30};      // outer minus inner
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool devtools_off = false;  // created with devtools switched off
    platform::PageLoadHook on_page_load;
};

class FakeShell final : public platform::Shell {
public:
    // A fresh shell that stays alive until the test program ends, so that a
    // detached task (an exit watchdog, a reveal fallback) started by one
    // test can never reach a shell that is gone.
    static FakeShell& make(std::vector<std::string> labels = {"main", "project-manager"});
    // One the test destroys itself, for what must not outlive it.
    static std::unique_ptr<FakeShell> make_owned(std::vector<std::string> labels = {"main", "project-manager"});

    // Recorded calls, in order ("show main", "hide project-manager",
    // "focus main", "title main Tavik - x", "reload main", "exit 0",
    // "exit none", "cleanup", "end 3", "relaunch", "menu project true").
    std::vector<std::string> calls() const;
    std::vector<EmittedEvent> events() const;
    void set_visible(const std::string& label, bool visible);
    void remove_window(const std::string& label);
    std::vector<std::string> args{"tavik-app"};

    // The window manager's side: a copy of a window, changed in place, the
    // displays (the first is primary unless `primary` says otherwise), and
    // failures to inject.
    std::optional<FakeWindow> window(const std::string& label) const;
    void update_window(const std::string& label, const std::function<void(FakeWindow&)>& change);
    void set_displays(std::vector<platform::Display> displays, std::optional<std::size_t> primary = 0);
    // The next call of that operation ("create", "show", "focus", "size",
    // "capture", "displays", "save states") on any window fails with `error`.
    void fail_next(std::string operation, std::string error);
    // Runs the window's page-load hook as the toolkit would.
    void load_page(const std::string& label, bool finished);
    std::size_t window_state_saves() const;

    bool emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) override;
    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    void run_on_main(std::function<void()> work) override { work(); }

    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    std::optional<bool> is_window_visible(std::string_view label) const override;
    platform::WindowResult show_window(std::string_view label) override;
    platform::WindowResult hide_window(std::string_view label) override;
    platform::WindowResult focus_window(std::string_view label) override;
    platform::WindowResult set_window_title(std::string_view label, std::string_view title) override;
    platform::WindowResult reload_window(std::string_view label) override;
    platform::WindowResult create_window(const app_handlers::WindowConfig& config, const std::string& label,
                                         platform::PageLoadHook on_page_load) override;
    platform::WindowResult destroy_window(std::string_view label) override;
    platform::WindowQuery<double> scale_factor(std::string_view label) const override;
    platform::WindowQuery<platform::Point> outer_position(std::string_view label) const override;
    platform::WindowQuery<platform::Extent> inner_size(std::string_view label) const override;
    platform::WindowQuery<platform::Extent> outer_size(std::string_view label) const override;
    platform::WindowQuery<platform::WindowFlags> window_flags(std::string_view label) const override;
    platform::WindowResult set_maximized(std::string_view label, bool maximized) override;
    platform::WindowResult set_fullscreen(std::string_view label, bool fullscreen) override;
    platform::WindowResult set_minimized(std::string_view label, bool minimized) override;
    platform::WindowResult set_outer_position(std::string_view label, platform::Point position) override;
    platform::WindowResult set_inner_size(std::string_view label, platform::Extent size) override;
    platform::WindowQuery<std::vector<platform::Display>> displays() const override;
    platform::WindowQuery<std::optional<platform::Display>> current_display(std::string_view label) const override;
    platform::WindowQuery<std::optional<platform::Display>> primary_display() const override;
    platform::WindowResult save_window_states() override;
    void request_exit(std::optional<std::int32_t> code) override;
    void cleanup_before_exit() override;
    void end_process(int status) override;
    void relaunch() override;
    std::span<const std::string> launch_args() const override { return args; }

private:
    FakeShell() = default;
    platform::WindowResult record_window_call(std::string_view what, std::string_view label,
                                              std::optional<bool> visible);
    void record(std::string call);
    // Under mutex_: the window, or none; the injected failure of `operation`.
    FakeWindow* find_locked(std::string_view label);
    const FakeWindow* find_locked(std::string_view label) const;
    std::optional<std::string> take_failure_locked(std::string_view operation) const;
    platform::WindowResult change(std::string_view operation, std::string_view label, std::string call,
                                  const std::function<void(FakeWindow&)>& apply);
    template <typename T>
    platform::WindowQuery<T> read(std::string_view operation, std::string_view label,
                                  const std::function<T(const FakeWindow&)>& get) const;

    mutable std::mutex mutex_;
    std::vector<FakeWindow> windows_;
    std::vector<platform::Display> displays_;
    std::optional<std::size_t> primary_ = 0;
    mutable std::map<std::string, std::string> failures_;
    std::size_t state_saves_ = 0;
    std::vector<std::string> calls_;
    std::vector<EmittedEvent> events_;
};

}  // namespace tavik::test
