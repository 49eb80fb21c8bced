#pragma once
// The catalogue side of Project Sync: the portable project-settings state (the
// part of a project's settings that means the same on every device) and the
// one routine that records an authoritative timeline state as a revision of
// the project's Timeline document.
//
//   auto state = portable_project_settings_state(project, id);   // {"version":1, …}
//   co_await persist_timeline_transaction_in_catalog(catalog, project, "media-relink", id,
//                                                    std::move(plan), std::move(assets), edits);

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy_state.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/document.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_catalog {

inline constexpr std::uint32_t kSettingsSchemaVersion = 1;

// {"version": 1, "projectId", "name", "settings": {default_sequence_width,
// default_sequence_height, default_fps, color}}; device-local settings (the
// scratch disk, proxy profile, VFX previews and the OCIO file) stay out.
nlohmann::json portable_project_settings_state(const types::ProjectState& project,
                                               const types::project_model::ProjectId& project_id);

// Takes the name and the portable settings of a received state into
// `project`, keeping every device-local setting. Answers whether anything
// changed; a refused state leaves the project untouched.
Result<bool> apply_portable_project_settings_state(types::ProjectState& project,
                                                   const types::project_model::ProjectId& project_id,
                                                   const nlohmann::json& state);

// BLAKE3 of the canonical compact text, as every device computes it.
Result<std::string> settings_content_hash(const nlohmann::json& state);

// A local settings commit and the body the outbox sends for it. Its commit
// and operation ids depend only on the document, the base revision, the new
// hash and the kind, so a retry of the same change is recognised.
struct PreparedSettingsCommit {
    state::local_project_repository::CommitDocumentRequest request;
    nlohmann::json body;
};
PreparedSettingsCommit prepare_project_settings_commit(types::project_model::DocumentSnapshot current,
                                                       nlohmann::json state, std::string content_hash,
                                                       std::string_view kind);

// A save time as sync bodies carry it: RFC 3339 with a "+00:00" offset,
// fractional seconds only when non-zero, in groups of three digits.
std::string saved_at_text(json::UtcDateTime at);

// Sets "saved_at" in the payload of the request's first operation (when it
// has one) and of the body's one operation.
void stamp_saved_at(PreparedSettingsCommit& commit, json::UtcDateTime at);

// The commit id a prepared body carries: "Project settings commit has no
// stable identity" without a string "commit_id", "Project settings commit
// identity is invalid: {}" for one that is not a UUID.
Result<utils::Uuid> prepared_intent_id(const nlohmann::json& body);

// Brings the project's settings document up to date with `project`: creates
// it when missing, commits a revision when the hash moved (queued for the
// server when the project syncs), writes nothing for a team project. Called
// inside a repository transaction, its commits are savepoints of that one.
Result<void> persist_project_settings_authority(
    const std::shared_ptr<state::local_project_repository::SqliteProjectRepository>& repository,
    const types::ProjectState& project, const types::project_model::ProjectId& project_id, std::string_view kind);

// The sync context of a recorded timeline state: how far the live timeline
// sync has got with the server (its head's JSON form, none outside the live
// sync) and the edits that describe the change, an empty JSON array when the
// caller does not know them.
struct TimelineCheckpoint {
    std::optional<nlohmann::json> progress_head;
    nlohmann::json edits = nlohmann::json::array();
};

// Records `project`'s timeline as a new head of its Timeline document when
// the content, the path bindings, the assets (when given) or the edits call
// for one, or always for "timeline-remote-install"; an unregistered project
// is left alone. Edits left empty under a reason other than a remote install
// or a saved snapshot are derived from the stored head. The project settings
// (`persist_project_settings_authority`), the timeline and its assets are
// one SQLite transaction: a failure of any step, or a kill, leaves none of
// them written.
runtime::Task<Result<void>> persist_timeline_transaction_with_progress(
    const state::LocalProjectCatalog& catalog, const types::ProjectState& project, std::string reason,
    types::project_model::ProjectId project_id, TimelinePersistence persistence,
    std::optional<std::vector<state::local_project_repository::LegacyImportAsset>> assets,
    TimelineCheckpoint checkpoint);

// The same without a progress head: `edits` as the caller knows them.
runtime::Task<Result<void>> persist_timeline_transaction_in_catalog(
    const state::LocalProjectCatalog& catalog, const types::ProjectState& project, std::string reason,
    types::project_model::ProjectId project_id, TimelinePersistence persistence,
    std::optional<std::vector<state::local_project_repository::LegacyImportAsset>> assets, nlohmann::json edits);

}  // namespace tavik::commands::project::project_sync_catalog
