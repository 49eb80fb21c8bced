#include "collab/media/target.hpp"

#include "collab/media/workspace_root.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::collab_media {

runtime::Task<std::expected<Target, std::string>> resolve_target(state::app::AppState& state,
                                                                 std::optional<std::string> expected_project_id) {
    auto held = co_await state.project.lifecycle->lock();
    std::optional<types::project_model::ProjectId> id;
    {
        auto slot = co_await state.project.project_id.read();
        id = *slot;
    }
    if (!id) co_return std::unexpected(std::string("no project is open"));
    std::string text = id->to_string();
    if (expected_project_id && *expected_project_id != text) {
        co_return std::unexpected(std::string("project changed before media synchronization started"));
    }
    auto root = co_await workspace_root(state);
    if (!root) co_return std::unexpected(std::string("the open project has no workspace folder"));
    co_return Target{std::move(text), std::move(*root)};
}

runtime::Task<std::expected<void, std::string>> ensure_active_target_while_locked(state::app::AppState& state,
                                                                                  const Target& target) {
    std::optional<types::project_model::ProjectId> id;
    {
        auto slot = co_await state.project.project_id.read();
        id = *slot;
    }
    if (!id || id->to_string() != target.project_id) co_return std::unexpected(std::string(kProjectChanged));
    auto root = co_await workspace_root(state);
    if (!root || *root != target.root) co_return std::unexpected(std::string(kProjectChanged));
    co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<void, std::string>> ensure_active_target(state::app::AppState& state,
                                                                     const Target& target) {
    auto held = co_await state.project.lifecycle->lock();
    auto checked = co_await ensure_active_target_while_locked(state, target);
    co_return checked;
}

}  // namespace tavik::commands::collab_media
