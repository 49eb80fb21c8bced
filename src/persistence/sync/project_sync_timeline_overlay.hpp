#pragma once
// Where the live timeline sync meets the rest of the application:
//   - the status overlay, a process-wide record per project of what the sync
//     status shows beyond the core's own counts (unsent timeline edits, the
//     timeline error, view-only access, the media transfer and per-item
//     media states, font counts), written by the timeline sync, the media
//     pass and conflict resolution and read by the status query;
//   - the open project's timeline as saved (`read_saved_local`), produced
//     only while the project is settled (no open undo group, no live edit,
//     no journal entry the catalogue has not recorded);
//   - installing an agreed timeline into the open project (`apply_remote`):
//     only while the project still has the content the caller started
//     from, durably in the catalogue with its head record first, then the
//     page is told and the project saved;
//   - the short texts server failures become (`server_message`).
//
// No network call is made under any lock taken here.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/project_sync_overlay.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
struct ServerError;
}
namespace tavik::commands::project::project_sync_timeline_head {
struct StoredHead;
}

namespace tavik::commands::project::project_sync_timeline_overlay {

// The overlay record lives beside the status that reads it.
using project_sync::MediaTransfer;
using project_sync::ProjectWideSync;
using project_sync::to_tree;
using project_sync::update_overlay;
// A copy of the project's record, or none before its first update.
std::optional<ProjectWideSync> project_wide_overlay(const types::project_model::ProjectId& project);

// What the live sync's `run` ended with: success with the deferred flag
// (true: local work still pending), or a failure text.
using TimelineOutcome = std::expected<bool, std::string>;

// Records the outcome in the overlay; answers the text to show as the
// timeline error ("view-only" shows none).
std::optional<std::string> note_timeline_outcome(const types::project_model::ProjectId& project,
                                                 const TimelineOutcome& outcome);

// The project's sync binding as the caller holds it.
struct SyncBinding {
    types::project_model::ProjectId project;
    std::optional<std::string> account_id;
    std::optional<std::string> server_origin;
};
// Counts the saved local timeline as unsent when it is not the agreed head.
runtime::Task<void> note_unsent_timeline(state::app::AppState& state, SyncBinding binding);

struct LocalTimeline {
    std::string content_hash;
    nlohmann::json document;
    json::UtcDateTime saved_at;
    bool empty = false;
};

template <class T>
using Local = std::expected<T, std::string>;

// None when the project is not the one open in `state` or is not settled.
// The caller holds the project's lifecycle lock.
runtime::Task<Local<std::optional<LocalTimeline>>> read_saved_local(state::app::AppState& state,
                                                                    types::project_model::ProjectId project);
runtime::Task<Local<LocalTimeline>> local_timeline(types::project_model::ProjectId project, nlohmann::json document,
                                                   std::optional<json::UtcDateTime> last_edit);

// None when the install was put off: another project is open, the project
// is not settled, or its timeline no longer hashes to `expected_hash`.
runtime::Task<Local<std::optional<LocalTimeline>>> apply_remote(platform::AppHandle& app, state::app::AppState& state,
                                                                types::project_model::ProjectId project,
                                                                nlohmann::json document, std::string expected_hash,
                                                                project_sync_timeline_head::StoredHead progress);

// The catalogue's timeline document id of the project; a fresh random one
// (not stored) when it has none.
Local<std::string> timeline_document_id(const state::LocalProjectCatalog& catalog,
                                        const types::project_model::ProjectId& project);

// "offline" for a network failure, "view-only" for a 403 naming
// "project_access_forbidden", "conflict-retry" for any 409, else the
// error's display text.
std::string server_message(const server::ServerError& error);

}  // namespace tavik::commands::project::project_sync_timeline_overlay
