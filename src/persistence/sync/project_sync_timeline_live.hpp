#pragma once
// The live timeline sync of one synced project: one `run` per Project Sync
// flush brings the open project's timeline and the server's timeline
// document into agreement. It reads the saved local timeline, the agreed
// head and the edits still owed to the server (under the project's
// lifecycle lock, released before any network call), reads the server
// document and what was committed since the agreed revision, rebases the
// owed edits onto it, commits the result against the revision it read,
// installs the agreed document locally when it differs and records the new
// head. A lost revision race starts the whole attempt again, three attempts
// in all; a rebase that would lose local work ends in "conflict" and keeps
// it. Nothing is committed or installed when the hashes already agree.
//
//   auto outcome = co_await run(app, state, client, bearer, project);  // true: deferred

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "runtime/runtime.hpp"
#include "state/timeline_action.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::commands::project::project_sync_timeline_live {

inline constexpr std::uint32_t kMaxAttempts = 3;

runtime::Task<project_sync_timeline_overlay::TimelineOutcome> run(platform::AppHandle& app,
                                                                  state::app::AppState& state,
                                                                  const server::TavikServerClient& client,
                                                                  server::AccountBearer bearer,
                                                                  types::project_model::ProjectId project);

// The owed edits rebased onto `remote` from the agreed `base`, completed
// with the merged metadata; a failure text keeps local work.
std::expected<nlohmann::json, std::string> rebase(const nlohmann::json& base, const nlohmann::json& local,
                                                  const nlohmann::json& remote,
                                                  std::span<const state::TimelineEdit> edits, bool prefer_remote);

// Logs "Timeline conflict; local work retained" with the reason and answers
// "conflict".
std::string retained_conflict(const TavikError& reason);
std::string retained_conflict(const std::string& reason);
std::string retained_conflict(std::string_view reason);

// The id of the i-th edit rebuilt from a pre-protocol base: stable for the
// same project, local revision, local content, position and sequence.
utils::Uuid recovery_edit_id(const types::project_model::ProjectId& project, std::uint64_t revision,
                             std::string_view content_hash, std::size_t position, const utils::Uuid& sequence_id);

}  // namespace tavik::commands::project::project_sync_timeline_live
