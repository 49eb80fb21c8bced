#pragma once
// Bringing a personal synced project to this computer
// (`download_personal_sync_project`): the server's bundle of the project's
// settings and AI Studio workspaces becomes a new project folder in the
// managed projects folder, registered in the catalogue as a synced personal
// project of the signed-in account with one sync head per document.
//
// An existing local project is never touched: a project that already has a
// local location is refused before anything is written, and a folder this
// download made is removed again when a later step fails, so a failure
// leaves neither a folder nor a catalogue entry. When the server holds a
// timeline document it is checked (protocol version, content hash) before
// any folder is made, installed into the new folder's project and recorded
// as the agreed head, so the first flush has nothing to send.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
struct SyncedPersonalProjectBundle;
}  // namespace tavik::server
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::local_project_repository {
struct PersonalSyncReplicaDocument;
}

namespace tavik::commands::project::personal_sync {

// The bundle's settings and workspaces belong to `project_id` and each
// workspace's state names its own key.
Result<void> validate_bundle(const server::SyncedPersonalProjectBundle& bundle,
                             const types::project_model::ProjectId& project_id);

// The catalogue's documents of the replica: the settings as the server
// holds them, then each workspace made the account's private one.
Result<std::vector<state::local_project_repository::PersonalSyncReplicaDocument>> replica_documents(
    const server::AccountBearer& bearer, const types::project_model::ProjectId& project_id,
    const server::SyncedPersonalProjectBundle& bundle);

// The whole download; answers the new folder.
runtime::Task<Result<std::filesystem::path>> download_personal_sync_project_inner(
    const state::LocalProjectCatalog& catalog, const server::TavikServerClient& client, std::string project_id);

}  // namespace tavik::commands::project::personal_sync
