#pragma once
// The monitor commands as the page reaches them: a desktop shell whose
// main-thread work waits in a recorded queue until the test runs it (in
// order, reversed or not at all), the shell's fake monitor views, a preview
// state, and a dispatcher with every monitor command module registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "commands/metal_preview/caption_selection.hpp"
#include "commands/metal_preview/debug_surface.hpp"
#include "commands/metal_preview/detach.hpp"
#include "commands/metal_preview/lifecycle.hpp"
#include "commands/metal_preview/lifecycle_overlay.hpp"
#include "commands/metal_preview/surface_sync.hpp"
#include "ipc/dispatch.hpp"
#include "platform/shell.hpp"
#include "src/preview/fake_view_host.hpp"

namespace tavik::commands::metal_preview::testing {

// A shell without a display. Window operations the monitor commands never
// use answer a refusal.
class QueuedShell final : public platform::Shell {
public:
    std::set<std::string> windows{"main", "editor-2", "settings", "monitor-tear-1"};

    bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (!windows.contains(std::string(label))) return false;
        emitted_.push_back({std::string(label), std::string(event), payload});
        return true;
    }
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back({"", std::string(event), payload});
    }
    void run_on_main(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }

    std::vector<ipc::testing::Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::size_t posted_count() const {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    // Takes the queued jobs out, to be run in any order (or dropped).
    std::deque<std::function<void()>> take_posted() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }
    // Runs what is queued now, in order; answers how many ran.
    std::size_t run_posted() {
        auto jobs = take_posted();
        for (auto& job : jobs) job();
        return jobs.size();
    }
    // Waits (up to 10 s) until at least `n` jobs are queued.
    bool wait_posted(std::size_t n) const {
        for (int i = 0; i < 2000; ++i) {
            if (posted_count() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::vector<std::string> window_labels() const override { return {windows.begin(), windows.end()}; }
    bool has_window(std::string_view label) const override { return windows.contains(std::string(label)); }
    std::optional<bool> is_window_visible(std::string_view) const override { return true; }
    platform::WindowResult show_window(std::string_view) override { return refused(); }
    platform::WindowResult hide_window(std::string_view) override { return refused(); }
    platform::WindowResult focus_window(std::string_view) override { return refused(); }
    platform::WindowResult set_window_title(std::string_view, std::string_view) override { return refused(); }
    platform::WindowResult reload_window(std::string_view) override { return refused(); }
    platform::WindowResult create_window(const app_handlers::WindowConfig&, const std::string&,
                                         platform::PageLoadHook) override {
        return refused();
    }
    platform::WindowResult destroy_window(std::string_view) override { return refused(); }
    platform::WindowQuery<double> scale_factor(std::string_view) const override { return 1.0; }
    platform::WindowQuery<platform::Point> outer_position(std::string_view) const override {
        return std::unexpected(std::string("no frames here"));
    }
    platform::WindowQuery<platform::Extent> inner_size(std::string_view) const override {
        return std::unexpected(std::string("no frames here"));
    }
    platform::WindowQuery<platform::Extent> outer_size(std::string_view) const override {
        return std::unexpected(std::string("no frames here"));
    }
    platform::WindowQuery<platform::WindowFlags> window_flags(std::string_view) const override {
        return std::unexpected(std::string("no frames here"));
    }
    platform::WindowResult set_maximized(std::string_view, bool) override { return refused(); }
    platform::WindowResult set_fullscreen(std::string_view, bool) override { return refused(); }
    platform::WindowResult set_minimized(std::string_view, bool) override { return refused(); }
    platform::WindowResult set_outer_position(std::string_view, platform::Point) override { return refused(); }
    platform::WindowResult set_inner_size(std::string_view, platform::Extent) override { return refused(); }
    platform::WindowQuery<std::vector<platform::Display>> displays() const override {
        return std::vector<platform::Display>{};
    }
    platform::WindowQuery<std::optional<platform::Display>> current_display(std::string_view) const override {
        return std::optional<platform::Display>{};
    }
    platform::WindowQuery<std::optional<platform::Display>> primary_display() const override {
        return std::optional<platform::Display>{};
    }
    platform::WindowResult save_window_states() override { return {}; }
    void request_exit(std::optional<std::int32_t>) override {}
    void cleanup_before_exit() override {}
    void end_process(int) override {}
    void relaunch() override {}
    std::span<const std::string> launch_args() const override { return args_; }

private:
    static platform::WindowResult refused() { return std::unexpected(std::string("not in this shell")); }

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;     // guarded by mutex_
    std::vector<ipc::testing::Emitted> emitted_;   // guarded by mutex_
    std::vector<std::string> args_{"tavik-app"};
};

// One call in flight: its answer arrives on the run time.
struct PendingCall {
    std::shared_ptr<ipc::testing::Recorder> recorder = std::make_shared<ipc::testing::Recorder>();
    bool answered() const { return recorder->count() > 0; }
    // "json:…" or "error:…", waiting up to 30 s.
    std::string answer() const { return ipc::testing::show(recorder->wait()); }
};

struct MonitorCommands {
    MonitorCommands() {
        shell.managed().manage(std::shared_ptr<preview::NativeViewHost>(host));
        shell.managed().manage(state);
        main = host->add("main");
        editor = host->add("editor-2");
        tear = host->add("monitor-tear-1");
        for (auto* registered : {&lifecycle::register_commands, &lifecycle_overlay::register_commands,
                                 &detach::register_commands, &surface_sync::register_commands,
                                 &debug_surface::register_commands, &caption_selection::register_commands}) {
            EXPECT_TRUE(registered(dispatcher));
        }
    }
    ~MonitorCommands() {
        // No retry loop of the core outlives the shell it posts to.
        (void)state->pending_bounds().take_program();
        (void)state->pending_bounds().take_source();
        (void)state->pending_bounds().take_program_frame();
        (void)state->pending_bounds().take_source_frame();
        for (int i = 0; i < 500 && state->pending_bounds().retry_scheduled.load(); ++i) {
            shell.run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    PendingCall start(const std::string& command, nlohmann::json args, const std::string& window = "main") {
        PendingCall call;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, std::move(args), window, &shell, *call.recorder)));
        return call;
    }
    // A call whose answer needs no main-thread work.
    std::string call(const std::string& command, nlohmann::json args, const std::string& window = "main") {
        return start(command, std::move(args), window).answer();
    }
    // Runs queued jobs until the call answered (up to 10 s).
    std::string drain_until_answered(const PendingCall& call) {
        for (int i = 0; i < 2000 && !call.answered(); ++i) {
            shell.run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return call.answer();
    }
    // Runs a command whose main-thread work must be done before it answers.
    std::string call_on_main(const std::string& command, nlohmann::json args, const std::string& window = "main") {
        return drain_until_answered(start(command, std::move(args), window));
    }
    // Creates the monitors in "main" through the page's command.
    void init() {
        EXPECT_EQ(call("init_metal_preview", nlohmann::json::object()), "json:null");
        EXPECT_TRUE(shell.wait_posted(1));
        shell.run_posted();
    }
    std::optional<preview::PreviewBounds> program_bounds() {
        std::optional<preview::PreviewBounds> bounds;
        state->with_inner([&](preview::MetalPreviewInner& inner) { bounds = inner.program.bounds; });
        return bounds;
    }
    std::shared_ptr<preview::testing::FakeViewRecord> program_view() { return live_view(true); }
    std::shared_ptr<preview::testing::FakeViewRecord> source_view() { return live_view(false); }
    std::shared_ptr<preview::testing::FakeViewRecord> live_view(bool program) {
        std::shared_ptr<preview::testing::FakeViewRecord> live;
        for (const auto& [label, window] : host->windows) {
            for (const auto& v : window->views) {
                if (v->alive && v->presented == program) live = v;
            }
        }
        return live;
    }

    QueuedShell shell;
    std::shared_ptr<preview::testing::FakeViewHost> host = std::make_shared<preview::testing::FakeViewHost>();
    std::shared_ptr<preview::MetalPreviewState> state = std::make_shared<preview::MetalPreviewState>();
    std::shared_ptr<preview::testing::FakeContentView> main;
    std::shared_ptr<preview::testing::FakeContentView> editor;
    std::shared_ptr<preview::testing::FakeContentView> tear;
    ipc::CommandDispatcher dispatcher;
};

// A page geometry record as the page sends it.
inline nlohmann::json bounds_json(double x, double y, double w, double h, double resolution_scale = 1,
                                  std::optional<std::uint64_t> epoch = std::nullopt) {
    nlohmann::json b{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"scaleFactor", 1},
                     {"resolutionScale", resolution_scale}};
    if (epoch) b["layoutEpoch"] = *epoch;
    return b;
}

inline nlohmann::json snapshot_json(std::uint64_t seq, std::uint64_t epoch, bool program, bool source,
                                    bool modal = false, nlohmann::json fullscreen = nullptr) {
    return {{"programIntent", program}, {"sourceIntent", source}, {"modalMask", modal},
            {"fullscreen", std::move(fullscreen)}, {"seq", seq}, {"epoch", epoch}};
}

}  // namespace tavik::commands::metal_preview::testing
