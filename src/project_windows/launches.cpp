#include "project_windows/launches.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "state/app_lifecycle_log.hpp"
#include "mlt_engine/app_setup.hpp"
#include "commands/auto_save/auto_save_commands.hpp"
#include "project_windows/editor_windows.hpp"
#include "control/external_sessions.hpp"
#include "platform/shell.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_windows {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project_windows";
constexpr std::size_t kUndoLimit = 100;  // the limit start-up gives the main window

using Clock = std::chrono::steady_clock;

class RealClock final : public LaunchClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    runtime::Task<void> sleep_for(Clock::duration duration) override { return runtime::sleep_for(duration); }
};

std::mutex& clock_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LaunchClock>& clock_slot() {
    static auto* slot = new std::shared_ptr<LaunchClock>(std::make_shared<RealClock>());
    return *slot;
}

std::shared_ptr<LaunchClock> launch_clock() {
    std::lock_guard held(clock_mutex());
    return clock_slot();
}

// How the wait for the claim ended. The timer holds the gate, not the
// sender, so a launch whose entry is dropped is seen closed at once rather
// than when the timer runs out.
enum class ClaimSignal { claimed, closed, timed_out };

struct ClaimGate {
    std::mutex mutex;
    std::optional<ClaimSignal> signal;  // guarded by mutex; the first one wins
    runtime::Notify ready;

    void finish(ClaimSignal value) {
        {
            std::lock_guard held(mutex);
            if (signal) return;
            signal = value;
        }
        ready.notify_one();
    }
    runtime::Task<ClaimSignal> wait() {
        co_await ready.notified();
        std::lock_guard held(mutex);
        co_return *signal;
    }
};

// The registry's end of the claim: closes the gate when dropped unsent.
class ClaimSender {
public:
    explicit ClaimSender(std::shared_ptr<ClaimGate> gate) : gate_(std::move(gate)) {}
    ClaimSender(ClaimSender&& other) noexcept : gate_(std::move(other.gate_)) {}
    ClaimSender& operator=(ClaimSender&& other) noexcept {
        if (this != &other) {
            close();
            gate_ = std::move(other.gate_);
        }
        return *this;
    }
    ~ClaimSender() { close(); }
    void send() {
        if (gate_) std::exchange(gate_, nullptr)->finish(ClaimSignal::claimed);
    }

private:
    void close() {
        if (gate_) std::exchange(gate_, nullptr)->finish(ClaimSignal::closed);
    }
    std::shared_ptr<ClaimGate> gate_;
};

// The page's outcome: no error is success.
struct Outcome {
    std::optional<std::string> error;
};

struct PendingLaunch {
    std::optional<runtime::OneShotSender<Outcome>> settle;
    std::optional<std::pair<ProjectWindowLaunch, ClaimSender>> launch;
    std::string opener;
    Clock::time_point created_at;
    std::optional<Clock::duration> page_started;
    std::optional<Clock::duration> page_finished;
    bool background = false;
};

// LAUNCHES: held only for map operations, never across a wait. A plain
// mutex has no poisoned state, so a holder that failed leaves the map as
// it stands.
std::mutex& launches_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, PendingLaunch, std::less<>>& launches() {
    static auto* map = new std::map<std::string, PendingLaunch, std::less<>>();
    return *map;
}

std::int64_t whole_ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string ms_or_dash(const std::optional<Clock::duration>& duration) {
    return duration ? std::to_string(whole_ms(*duration)) + "ms" : std::string("-");
}

std::shared_ptr<state::ProjectSessions> sessions_of(platform::Shell& shell) {
    return shell.managed().get<state::ProjectSessions>();
}

// Step 11 of the launch: every failure is logged, recorded and discarded.
std::string fail_launch(platform::Shell& shell, const std::string& label, std::string error) {
    log::warn(kLogTarget, "project window launch failed", {{"label", label}, {"error", error}});
    const auto progress = launch_progress(label);
    app_lifecycle_log::record("project-window-failed",
                              "label=" + label + (progress ? " " + *progress : std::string()) + " error=" + error);
    discard_project_window(shell, label);
    return error;
}

}  // namespace

void set_launch_clock(std::shared_ptr<LaunchClock> clock) {
    std::lock_guard held(clock_mutex());
    clock_slot() = clock ? std::move(clock) : std::make_shared<RealClock>();
}

runtime::Task<std::expected<std::string, std::string>> launch_project_window(platform::Shell& shell,
                                                                             ProjectWindowLaunch launch,
                                                                             std::string opener, bool background) {
    const std::string label = next_window_label(shell);
    const auto sessions = sessions_of(shell);
    if (!sessions) co_return std::unexpected(std::string("project sessions are not managed"));
    if (background) {
        if (auto external = shell.managed().get<control::ExternalSessions>()) external->adopt_window(label);
    }

    // The new window's state is a sibling of the front window's, which
    // shares the frame cache and render queue.
    auto base = sessions->for_window(sessions->foreground_label());
    if (!base) base = sessions->main();
    auto new_state = base->state().sibling(app_setup::untitled_project(), kUndoLimit);
    if (auto hydrated = auto_save::hydrate_auto_save_preferences(shell, new_state); !hydrated) {
        log::warn(kLogTarget, "autosave preference hydration failed: " + hydrated.error().to_string());
    }
    sessions->open(label, new_state);

    const auto clock = launch_clock();
    auto gate = std::make_shared<ClaimGate>();
    auto [settle_sender, settle_receiver] = runtime::oneshot<Outcome>();
    {
        PendingLaunch pending;
        pending.settle.emplace(std::move(settle_sender));
        pending.launch.emplace(std::move(launch), ClaimSender(gate));
        pending.opener = std::move(opener);
        pending.created_at = clock->now();
        pending.background = background;
        PendingLaunch replaced;
        {
            std::lock_guard held(launches_mutex());
            auto [it, inserted] = launches().try_emplace(label);
            if (!inserted) replaced = std::move(it->second);
            it->second = std::move(pending);
        }
    }
    auto_save::start_auto_save_loop(shell, new_state);

    if (auto built = build_editor_window(shell, label, background); !built) {
        co_return std::unexpected(fail_launch(shell, label, built.error()));
    }

    // The claim has 30 seconds from now.
    auto timer = [](std::shared_ptr<ClaimGate> waiting, std::shared_ptr<LaunchClock> timer_clock) -> runtime::Task<void> {
        co_await timer_clock->sleep_for(CLAIM_TIMEOUT);
        waiting->finish(ClaimSignal::timed_out);
    };
    runtime::spawn(timer(gate, clock));
    const ClaimSignal claim = co_await gate->wait();
    if (claim == ClaimSignal::timed_out) {
        co_return std::unexpected(fail_launch(shell, label, std::string(kDidNotRespond)));
    }
    if (claim == ClaimSignal::closed) {
        co_return std::unexpected(fail_launch(shell, label, std::string(kClosedBeforeOpened)));
    }

    const std::optional<Outcome> outcome = co_await settle_receiver.receive();
    if (!outcome) co_return std::unexpected(fail_launch(shell, label, std::string(kClosedBeforeOpened)));
    if (outcome->error) co_return std::unexpected(fail_launch(shell, label, *outcome->error));
    co_return label;
}

std::optional<ProjectWindowLaunch> take_project_window_launch(std::string_view label) {
    std::optional<std::pair<ProjectWindowLaunch, ClaimSender>> taken;
    {
        std::lock_guard held(launches_mutex());
        const auto it = launches().find(label);
        if (it == launches().end() || !it->second.launch) return std::nullopt;
        taken = std::exchange(it->second.launch, std::nullopt);
    }
    taken->second.send();
    const auto progress = launch_progress(label);
    app_lifecycle_log::record("project-window-claimed", "label=" + std::string(label) + " " + progress.value_or(""));
    return std::move(taken->first);
}

std::expected<void, std::string> settle_project_window_launch(platform::Shell& shell, std::string_view label,
                                                              std::optional<std::string> error) {
    std::optional<PendingLaunch> entry;
    {
        std::lock_guard held(launches_mutex());
        const auto it = launches().find(label);
        if (it == launches().end()) return std::unexpected(std::string(kNoLaunchWaiting));
        entry = std::move(launches().extract(it).mapped());
    }
    if (!error && !entry->background) {
        // From the home window the new window fills the screen; from an
        // editor window it takes that window's place below.
        if (!is_editor_window(entry->opener)) (void)shell.set_maximized(label, true);
        if (auto forward = bring_forward(shell, label, entry->opener); !forward) {
            return std::unexpected(forward.error());
        }
    }
    if (entry->settle) entry->settle->send(Outcome{std::move(error)});
    return {};
}

void discard_project_window(platform::Shell& shell, std::string_view label) {
    {
        std::lock_guard held(launches_mutex());
        if (const auto it = launches().find(label); it != launches().end()) {
            auto node = launches().extract(it);
            if (node.mapped().settle) node.mapped().settle->send(Outcome{std::string(kWindowClosed)});
        }
    }
    if (shell.has_window(label)) (void)shell.destroy_window(label);
    const auto sessions = sessions_of(shell);
    if (sessions) sessions->close(label);
    if (auto external = shell.managed().get<control::ExternalSessions>()) external->release_window(label);
    if (sessions && sessions->foreground_label() == label) set_foreground_editor(shell, "main");
}

bool has_unclaimed_launches() {
    std::lock_guard held(launches_mutex());
    for (const auto& [label, pending] : launches()) {
        if (pending.launch) return true;
    }
    return false;
}

void note_page_load(std::string_view label, bool finished) {
    const auto now = launch_clock()->now();
    std::lock_guard held(launches_mutex());
    const auto it = launches().find(label);
    if (it == launches().end()) return;
    (finished ? it->second.page_finished : it->second.page_started) = now - it->second.created_at;
}

std::optional<std::string> launch_progress(std::string_view label) {
    const auto now = launch_clock()->now();
    std::lock_guard held(launches_mutex());
    const auto it = launches().find(label);
    if (it == launches().end()) return std::nullopt;
    const PendingLaunch& pending = it->second;
    return "after=" + std::to_string(whole_ms(now - pending.created_at)) + "ms page_started=" +
           ms_or_dash(pending.page_started) + " page_finished=" + ms_or_dash(pending.page_finished);
}

}  // namespace tavik::commands::project_windows
