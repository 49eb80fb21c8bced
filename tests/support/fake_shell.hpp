#pragma once
// A desktop shell without a display, for the tests of the window, quit and
// launch logic: windows are labels with a visibility flag, and everything
// the logic asks of the shell is recorded. Work for the main thread runs at
// once on the calling thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"

namespace tavik::test {

struct EmittedEvent {
    std::string label;  // "*" for emit_all
    std::string event;
    nlohmann::json payload;
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class FakeShell final : public platform::Shell {
public:
    // A fresh shell that stays alive until the test program ends, so that a
    // detached task (an exit watchdog, a reveal fallback) started by one
    // test can never reach a shell that is gone.
    static FakeShell& make(std::vector<std::string> labels = {"main", "project-manager"});

    // Recorded calls, in order ("show main", "hide project-manager",
    // "focus main", "title main Tavik - x", "reload main", "exit 0",
    // "exit none", "cleanup", "end 3", "relaunch", "menu project true").
    std::vector<std::string> calls() const;
    std::vector<EmittedEvent> events() const;
    void set_visible(const std::string& label, bool visible);
    void remove_window(const std::string& label);
    std::vector<std::string> args{"tavik-app"};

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

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> windows_;  // label, visible
    std::vector<std::string> calls_;
    std::vector<EmittedEvent> events_;
};

}  // namespace tavik::test
