#pragma once
// The production board of a team project: the guards every production
// request runs, the board read and the one commit path of every board
// change.
//
// Guard order: cached signed-in identity, the window's active project equal
// to the page's expected project, the local project repository, team
// ownership in the local catalogue; after each server call the same
// identity, then the same active project. The active-project guards are the
// tracker's own (production_tracking/active_project).
//
// A board change is kept on the device instead of being sent while earlier
// edits of the same account wait there, or when the server is out of reach
// and the device holds a board of the project; the answer is then marked
// `pending_on_device` and a background flush replays it later.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "production_tracking/active_project.hpp"
#include "runtime/runtime.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_production {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_contract::ProductionCommitResult;
using production_contract::ProductionDocumentSnapshot;
using production_tracking::require_active_project;
using production_tracking::require_same_active_project;
using types::project_model::ProjectId;
using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;
using Session = std::shared_ptr<state::ProjectSession>;

// ---- guards ---------------------------------------------------------------

// The trimmed `user_id` of the cached signed-in user.
Checked<std::string> current_identity_id();
Checked<> require_same_identity(std::string_view identity);
// The application's local project catalogue, or its unavailability message.
Checked<Repository> project_repository(platform::AppHandle& app);
Checked<> require_team_owned_project(const Repository& repository, const ProjectId& project_id);

// What every request runs before it calls the server: the cached identity,
// the window's project matching `expected_project_id`, the catalogue, and a
// team-owned project.
struct ProductionGuarded {
    std::string identity;
    ProjectId project_id;
    Repository repository;
};
runtime::Task<Checked<ProductionGuarded>> production_guards(platform::AppHandle& app, Session session,
                                                            std::string expected_project_id);
// After the server answered: the same identity and the same window project.
runtime::Task<Checked<>> production_same_context(Session session, const std::string& identity,
                                                 ProjectId project_id);

// ---- board read -----------------------------------------------------------

runtime::Task<Checked<ProductionDocumentSnapshot>> get_project_production_for(platform::AppHandle& app,
                                                                              Session session,
                                                                              const server::TavikServerClient& client,
                                                                              std::string expected_project_id);
// Whether `shot_id` exists so far only as a waiting creation on this device.
runtime::Task<Checked<bool>> project_production_shot_waiting(platform::AppHandle& app, Session session,
                                                             const server::TavikServerClient& client,
                                                             std::string expected_project_id, std::string shot_id);

// ---- commits --------------------------------------------------------------

// {commit_id, expected_revision, operations: [operation]}.
nlohmann::json commit_body(std::string_view commit_id, std::uint64_t expected_revision, nlohmann::json operation);

runtime::Task<Checked<ProductionCommitResult>> commit_production(platform::AppHandle& app, Session session,
                                                                 const server::TavikServerClient& client,
                                                                 std::string expected_project_id, nlohmann::json body,
                                                                 bool review);

// A shot the commit must show, with the contract fields it must carry.
using ShotEffect = std::pair<std::string, std::optional<nlohmann::json>>;

runtime::Task<Checked<ProductionCommitResult>> commit_project_production_for(
    platform::AppHandle& app, Session session, const server::TavikServerClient& client,
    std::string expected_project_id, nlohmann::json body, std::vector<ShotEffect> effects);

}  // namespace tavik::commands::project_production
