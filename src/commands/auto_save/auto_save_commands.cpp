#include "commands/auto_save/auto_save_commands.hpp"

#include <cstdlib>

#include "persistence/auto_save/crash_recovery.hpp"
#include "persistence/auto_save/recovery.hpp"
#include "persistence/auto_save/utc_text.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/auto_save_preferences.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::commands::auto_save::AutoSaveStatus>
    : tavik::json::Record<tavik::commands::auto_save::AutoSaveStatus, "AutoSaveStatus"> {
    using S = tavik::commands::auto_save::AutoSaveStatus;
    static constexpr auto fields = std::tuple{
        field<"enabled">(&S::enabled),
        field<"interval_secs">(&S::interval_secs),
        field<"last_saved_at">(&S::last_saved_at),
        field<"is_dirty">(&S::is_dirty),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::auto_save::AutosaveRecoveryInfo>
    : tavik::json::Record<tavik::commands::auto_save::AutosaveRecoveryInfo, "AutosaveRecoveryInfo"> {
    using S = tavik::commands::auto_save::AutosaveRecoveryInfo;
    static constexpr auto fields = std::tuple{
        field<"path">(&S::path),
        field<"saved_at">(&S::saved_at),
        field<"workspace_corrupt">(&S::workspace_corrupt),
    };
};

namespace tavik::commands::auto_save {
namespace {

constexpr std::string_view kIntervalRejected = "auto-save interval must be between 60 and 3600 seconds";

// The shared tail of both setters: write the file, then apply to every
// window; a failed write changes no window.
runtime::Task<Result<AutoSaveStatus>> save_and_apply(platform::AppHandle& app, state::app::AppState& caller,
                                                     state::AutoSavePreferences preferences) {
    if (auto saved = co_await state::persist_auto_save_preferences(preferences); !saved) {
        co_return std::unexpected(saved.error());
    }
    auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions) std::abort();  // registered before any window can call
    co_await apply_auto_save_preference(*sessions, preferences.interval_secs, preferences.enabled);
    co_return co_await get_auto_save_status_impl(caller);
}

}  // namespace

Result<void> hydrate_auto_save_preferences(platform::AppHandle&, const std::shared_ptr<state::app::AppState>& state) {
    return state::hydrate_auto_save_preferences(state->project.auto_save);
}

runtime::Task<AutoSaveStatus> get_auto_save_status_impl(state::app::AppState& state) {
    state::AutoSaveState& auto_save = state.project.auto_save;
    AutoSaveStatus status;
    {
        auto interval = co_await auto_save.interval_secs.lock();
        status.interval_secs = *interval;
    }
    {
        auto last = co_await auto_save.last_saved_at.lock();
        if (last->has_value()) status.last_saved_at = utc_offset_text(**last);
    }
    {
        auto project = co_await state.project.project.read();
        status.is_dirty = project->is_dirty;
    }
    status.enabled = auto_save.enabled.load();
    co_return status;
}

runtime::Task<void> apply_auto_save_preference(const state::ProjectSessions& sessions, std::uint64_t interval_secs,
                                               bool enabled) {
    for (const auto& [label, session] : sessions.windows()) {
        state::AutoSaveState& auto_save = session->state().project.auto_save;
        auto_save.enabled.store(enabled);
        {
            auto interval = co_await auto_save.interval_secs.lock();
            *interval = interval_secs;
        }
        auto wake = co_await auto_save.loop_wake.lock();
        if (*wake) (*wake)->notify_one();
    }
}

runtime::Task<Result<AutoSaveStatus>> get_auto_save_status(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await get_auto_save_status_impl(session->state());
}

runtime::Task<Result<AutoSaveStatus>> set_auto_save_enabled(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            bool enabled) {
    state::AutoSaveState& auto_save = session->state().project.auto_save;
    auto held = co_await auto_save.preference_lock.lock();
    std::uint64_t interval_secs = 0;
    {
        auto interval = co_await auto_save.interval_secs.lock();
        interval_secs = *interval;
    }
    const state::AutoSavePreferences preferences{enabled, interval_secs};
    co_return co_await save_and_apply(*app, session->state(), preferences);
}

runtime::Task<Result<AutoSaveStatus>> set_auto_save_interval(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::uint64_t interval_secs) {
    if (!state::auto_save_interval_in_range(interval_secs)) {
        co_return std::unexpected(TavikError::edit_rejected(std::string(kIntervalRejected)));
    }
    state::AutoSaveState& auto_save = session->state().project.auto_save;
    auto held = co_await auto_save.preference_lock.lock();
    const state::AutoSavePreferences preferences{auto_save.enabled.load(), interval_secs};
    co_return co_await save_and_apply(*app, session->state(), preferences);
}

runtime::Task<Result<std::optional<AutosaveRecoveryInfo>>> check_autosave_recovery(
    std::shared_ptr<state::ProjectSession> session) {
    co_return co_await check_autosave_recovery_info(session->state());
}

runtime::Task<Result<void>> dismiss_autosave_recovery(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await dismiss_autosave_recovery_impl(session->state());
}

runtime::Task<Result<types::ProjectState>> recover_from_autosave(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 std::string autosave_path) {
    co_return co_await recover_from_autosave_impl(app, session->state(), std::move(autosave_path));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_auto_save_status", &get_auto_save_status,
                                       ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "set_auto_save_enabled", &set_auto_save_enabled,
                                       ipc::arg::app("app"), ipc::arg::session("state"),
                                       ipc::arg::json<bool>("enabled"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "set_auto_save_interval", &set_auto_save_interval,
                                       ipc::arg::app("app"), ipc::arg::session("state"),
                                       ipc::arg::json<std::uint64_t>("intervalSecs"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "check_autosave_recovery", &check_autosave_recovery,
                                       ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "dismiss_autosave_recovery", &dismiss_autosave_recovery,
                                       ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "recover_from_autosave", &recover_from_autosave, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("autosavePath"));
}

}  // namespace tavik::commands::auto_save
