#include "persistence/server/server_enrollment.hpp"

#include "persistence/project_support.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/server/server_support.hpp"
#include "state/app/app_state.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> entry_path_of(const types::ProjectState& project) {
    if (!project.project_info.file_path) return std::nullopt;
    return fs::path(*project.project_info.file_path);
}

}  // namespace

runtime::Task<Result<ServerEnrollmentTarget>> capture_server_enrollment_target(state::app::AppState& state) {
    auto guard = co_await state.project.lifecycle->lock();
    {
        auto open = co_await state.project.project_open.read();
        if (!*open) co_return std::unexpected(repository_text("cannot enroll a server project when no project is open"));
    }
    std::optional<types::project_model::ProjectId> durable;
    {
        auto id = co_await state.project.project_id.read();
        durable = *id;
    }
    if (!durable) co_return std::unexpected(repository_text("the open project has no durable project identity"));
    ServerEnrollmentTarget target;
    target.project_id = *durable;
    {
        auto project = co_await state.project.project.read();
        const std::string& name = project->project_info.name;
        target.name = utils::trim_unicode_space(name).empty() ? std::string("Untitled") : name;
        target.entry_path = entry_path_of(*project);
    }
    co_return target;
}

runtime::Task<Result<void>> require_current_enrollment_target(state::app::AppState& state,
                                                              const ServerEnrollmentTarget& target) {
    bool open = false;
    {
        auto flag = co_await state.project.project_open.read();
        open = *flag;
    }
    std::optional<types::project_model::ProjectId> durable;
    {
        auto id = co_await state.project.project_id.read();
        durable = *id;
    }
    std::optional<fs::path> entry;
    {
        auto project = co_await state.project.project.read();
        entry = entry_path_of(*project);
    }
    if (open && durable && *durable == target.project_id && same_entry(entry, target.entry_path)) {
        co_return Result<void>{};
    }
    co_return std::unexpected(repository_text("project changed while server enrollment was in flight (expected " +
                                               target.project_id.to_string() + ")"));
}

runtime::Task<Result<void>> validate_enrollment_target(state::app::AppState& state,
                                                       const ServerEnrollmentTarget& target) {
    auto guard = co_await state.project.lifecycle->lock();
    co_return co_await require_current_enrollment_target(state, target);
}

runtime::Task<Result<void>> install_server_link_for_target(state::app::AppState& state,
                                                           const ServerEnrollmentTarget& target,
                                                           std::string server_project_id, std::string last_synced_at,
                                                           std::string server_origin, std::string account_id) {
    auto guard = co_await state.project.lifecycle->lock();
    if (auto current = co_await require_current_enrollment_target(state, target); !current) co_return current;
    if (target.entry_path) {
        // Named locals, not temporaries, across the co_await: GCC 12 destroys
        // some temporaries of an awaited full-expression twice.
        fs::path sidecar = sidecar_path_for(*target.entry_path);
        std::string id = server_project_id;
        std::string origin = server_origin;
        std::string account = account_id;
        auto written = co_await write_server_link_to_meta(std::move(sidecar), std::move(id), std::move(last_synced_at),
                                                          std::move(origin), std::move(account));
        if (!written) {
            co_return std::unexpected(TavikError::io("Could not persist server project link: " + written.error().message));
        }
    }
    std::optional<std::string> account = std::move(account_id);
    std::optional<fs::path> entry = target.entry_path;
    co_await cache_link(state, std::move(server_project_id), std::move(server_origin), std::move(account),
                        std::move(entry), target.project_id);
    co_return Result<void>{};
}

runtime::Task<Result<void>> install_cached_link_for_target(state::app::AppState& state,
                                                           const ServerEnrollmentTarget& target,
                                                           std::string server_project_id, std::string server_origin,
                                                           std::optional<std::string> account_id) {
    auto guard = co_await state.project.lifecycle->lock();
    if (auto current = co_await require_current_enrollment_target(state, target); !current) co_return current;
    std::optional<fs::path> entry = target.entry_path;
    co_await cache_link(state, std::move(server_project_id), std::move(server_origin), std::move(account_id),
                        std::move(entry), target.project_id);
    co_return Result<void>{};
}

runtime::Task<std::expected<server::ProjectRecord, server::ServerError>> enroll_by_id(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, std::string id, std::string name) {
    auto known = co_await client.get_project_with_account(bearer, id);
    if (known || !known.error().is_status(404)) co_return known;
    server::ProjectCreateBody body;
    body.project_id = std::move(id);
    body.name = std::move(name);
    co_return co_await client.create_project_with_account(bearer, std::move(body));
}

}  // namespace tavik::commands::project
