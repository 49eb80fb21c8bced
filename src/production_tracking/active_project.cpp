#include "production_tracking/active_project.hpp"

#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::production_tracking {

runtime::Task<std::expected<ProjectId, std::string>> require_active_project(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_id) {
    auto parsed = ProjectId::parse(expected_project_id);
    if (!parsed) co_return std::unexpected(std::string("expected Project ID is invalid"));
    auto same = co_await require_same_active_project(std::move(session), *parsed);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return *parsed;
}

runtime::Task<std::expected<void, std::string>> require_same_active_project(
    std::shared_ptr<state::ProjectSession> session, ProjectId project_id) {
    bool same = false;
    {
        auto current = co_await session->state().project.project_id.read();
        same = current->has_value() && **current == project_id;
    }
    if (!same) co_return std::unexpected(std::string("active Project changed while Production Tracking was running"));
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::commands::production_tracking
