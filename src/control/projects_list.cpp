// The endpoint's listing wired to the application: kept apart from the
// entry building so that the latter carries no dependency on the windows.

#include "persistence/recent/recent.hpp"
#include "project_windows/editor_windows.hpp"
#include "control/projects.hpp"
#include "platform/shell.hpp"

namespace tavik::control::projects {

runtime::Task<std::expected<std::vector<ProjectEntry>, ControlError>> list(platform::Shell& shell) {
    auto joined = co_await commands::project::load_joined_recent_projects(&shell);
    if (!joined) co_return std::unexpected(listing_error(joined.error()));
    WindowHolding holding = [&shell](std::optional<std::string> project_id,
                                     std::optional<std::string> path) -> runtime::Task<std::optional<std::string>> {
        co_return co_await commands::project_windows::window_holding(shell, std::move(project_id), std::move(path));
    };
    const std::shared_ptr<ExternalSessions> sessions = shell.managed().get<ExternalSessions>();
    co_return co_await list_entries(std::move(*joined), std::move(holding), sessions.get());
}

}  // namespace tavik::control::projects
