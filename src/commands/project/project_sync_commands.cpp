#include "commands/project/project_sync_commands.hpp"

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "persistence/sync/project_sync_conflict_resolution.hpp"
#include "persistence/sync/project_sync_enable.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "persistence/sync/project_sync_timeline_pass.hpp"
#include "server/client.hpp"
#include "server/project_sync.hpp"
#include "server/project_sync_status.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync {

namespace {

// The status a conflict decision leaves, answered to the page as the status
// record itself (the command's row answers compact JSON).
struct DecidedSyncStatus {
    nlohmann::json status;
};

}  // namespace

}  // namespace tavik::commands::project::project_sync

namespace tavik::json {
template <>
struct Codec<commands::project::project_sync::DecidedSyncStatus> {
    using S = commands::project::project_sync::DecidedSyncStatus;
    template <class R>
    static bool read(R& r, S& out) {
        return Codec<nlohmann::json>::read(r, out.status);
    }
    template <class W>
    static bool write(W& w, const S& v) {
        return Codec<nlohmann::json>::write(w, v.status);
    }
};
}  // namespace tavik::json

namespace tavik::commands::project::project_sync {

namespace {

runtime::Task<Result<DecidedSyncStatus>> resolve_project_sync_conflict_command(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string strategy, std::string expected_project_id) {
    auto status = co_await resolve_project_sync_conflict(app, std::move(session), std::move(client),
                                                         std::move(strategy), std::move(expected_project_id));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return DecidedSyncStatus{std::move(*status)};
}

}  // namespace

runtime::Task<Result<nlohmann::json>> get_project_sync_state(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session) {
    auto status = co_await sync_status_for_active(*app, session->state(), std::nullopt);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return to_json(*status);
}

runtime::Task<Result<nlohmann::json>> flush_project_sync(platform::AppHandle* app,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<server::TavikServerClient> client) {
    auto status = co_await flush_project_sync_inner(*app, session->state(), *client);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return to_json(*status);
}

runtime::Task<Result<nlohmann::json>> activate_project_sync(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            std::shared_ptr<server::TavikServerClient> client) {
    auto project_id = co_await active_project_id(session->state());
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    // The unsent timeline edits are counted when the catalogue can say what
    // the project is synced to; otherwise the flush answers what it finds.
    if (auto opened = state::LocalProjectCatalog::for_app(*app).repository()) {
        auto sync_state = state::local_project_repository::SqliteProjectSync(*opened).project_sync_state(*project_id);
        if (sync_state) co_await project_sync_timeline_pass::note_unsent_timeline(session->state(), *sync_state);
    }
    // A team project is bound to its team (or checked again) first; a
    // failure it can show is the project's status.
    auto team = co_await configure_active_team_if_required(*app, session->state(), *client, *project_id);
    if (!team) co_return std::unexpected(std::move(team.error()));
    if (team->failure_code) {
        std::optional<std::string> code = team->failure_code;
        auto failed = co_await sync_status_for_project(*app, *project_id, std::move(code));
        if (!failed) co_return std::unexpected(std::move(failed.error()));
        // A newer flush or binding may have sent a later status meanwhile;
        // this run's failure must not overwrite it.
        if (auto sent = emit_status_if_current_team_authority(*app, *project_id, team->epoch, std::move(*failed))) {
            co_return to_json(*sent);
        }
        auto current = co_await sync_status_for_project(*app, *project_id, std::nullopt);
        if (!current) co_return std::unexpected(std::move(current.error()));
        co_return to_json(*current);
    }
    auto status = co_await flush_project_sync_inner(*app, session->state(), *client);
    if (!status) co_return std::unexpected(std::move(status.error()));
    status->documents_changed = status->documents_changed || team->adopted_settings;
    co_return to_json(*status);
}

runtime::Task<Result<nlohmann::json>> set_project_sync_enabled(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<server::TavikServerClient> client,
                                                               bool enabled, std::string expected_project_id) {
    auto status = co_await set_project_sync_enabled_inner(*app, session->state(), *client, enabled,
                                                          std::move(expected_project_id));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return to_json(*status);
}

runtime::Task<Result<nlohmann::json>> resolve_project_sync_conflict(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session,
                                                                    std::shared_ptr<server::TavikServerClient> client,
                                                                    std::string strategy,
                                                                    std::string expected_project_id) {
    auto status = co_await project_sync_conflict::resolve_project_sync_conflict_inner(
        *app, std::move(session), *client, std::move(strategy), std::move(expected_project_id));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return to_json(*status);
}

Result<void> register_project_sync_commands(ipc::CommandDispatcher& dispatcher) {
    install_project_sync_flush(&run_one_project_sync_flush);
    if (auto bound = ipc::bind_command(dispatcher, "get_project_sync_state", &get_project_sync_state,
                                       ipc::arg::app("app"), ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    for (auto [name, command] : {std::pair{"flush_project_sync", &flush_project_sync},
                                 std::pair{"activate_project_sync", &activate_project_sync}}) {
        auto bound = ipc::bind_command(dispatcher, name, command, ipc::arg::app("app"), ipc::arg::session("state"),
                                       ipc::arg::state<server::TavikServerClient>("client"));
        if (!bound) return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "set_project_sync_enabled", &set_project_sync_enabled,
                                       ipc::arg::app("app"), ipc::arg::session("state"),
                                       ipc::arg::state<server::TavikServerClient>("client"),
                                       ipc::arg::json<bool>("enabled"), ipc::arg::json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "resolve_project_sync_conflict", &resolve_project_sync_conflict_command,
                             ipc::arg::app("app"), ipc::arg::session("state"),
                             ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<std::string>("strategy"),
                             ipc::arg::json<std::string>("expectedProjectId"));
}

}  // namespace tavik::commands::project::project_sync
