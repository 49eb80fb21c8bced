#pragma once
// Merging the Project settings whose commit the server refused as a
// conflict: local and server settings merged from the settings both last
// agreed on (those at the sync head), the later save deciding what neither
// history can. A merge that differs from the server's copy is queued as a
// commit expecting the server's revision; one equal to it is taken as the
// local revision without sending anything.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}
namespace tavik::server::project_documents {
struct ProjectDocumentSnapshot;
}
namespace tavik::state::local_project_repository {
struct PendingSyncIntent;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::project_sync_settings_merge {

using project_sync_queue::DocumentSnapshot;
using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// The settings content hash (the same as the settings authority's).
Result<std::string> settings_hash(const nlohmann::json& value);

// The state of the local revision the sync head records, when its hash is
// still the head's; none otherwise.
Result<std::optional<nlohmann::json>> agreed_base(const Repository& repository, const ProjectId& project_id,
                                                  const DocumentSnapshot& local);

// Makes the server's settings the new local revision, dropping whatever the
// document had queued, synced at the server's revision. A server copy whose
// state does not hash to its content hash is refused ("Server returned an
// invalid Project settings document"): a wrong stored hash would make every
// later comparison wrong.
Result<void> adopt_remote(const Repository& repository, const server::AccountBearer& bearer,
                          const ProjectId& project_id, const DocumentSnapshot& local,
                          const server::project_documents::ProjectDocumentSnapshot& server_copy,
                          std::string_view name);

// Writes the settings document as it now stands into the window's open
// project when it is still this project and the document changes something,
// and marks the header and meta files for the next save. True when it
// installed anything. Holds the lifecycle lock throughout, so no save sees
// the project between the change and its marks.
runtime::Task<Result<bool>> install_settings_into_live(const Repository& repository, state::app::AppState& state,
                                                       const ProjectId& project_id);

// Answers whether a merge took the refused entry's place.
runtime::Task<Result<bool>> merge_refused_project_settings(
    const Repository& repository, const server::TavikServerClient& client, const server::AccountBearer& bearer,
    const state::local_project_repository::PendingSyncIntent& entry);

}  // namespace tavik::commands::project::project_sync_settings_merge
