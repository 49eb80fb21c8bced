#pragma once
// What the status of a synced project reads from the neighbours that carry
// work of their own: the live timeline and media overlay (a process-wide
// record per project, written by the timeline sync, the media pass and
// conflict resolution), the waiting Team Workspace edits and the waiting
// Team Production edits.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/project_sync.hpp"
#include "types/project_model/ids.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::project_sync {

// The file transfer of a media pass in progress, as the status payload's
// "transfer".
struct MediaTransfer {
    std::string direction;  // "upload" or "download"
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    std::optional<std::string> current;  // written as null when none

    friend bool operator==(const MediaTransfer&, const MediaTransfer&) = default;
};
// {"direction", "done", "total", "current"} in that order.
nlohmann::json to_tree(const MediaTransfer& transfer);

// The project-wide live sync overlay of one project, held in memory only.
struct ProjectWideSync {
    std::optional<std::string> timeline_error;
    std::optional<std::string> media_error;
    std::optional<MediaTransfer> transfer;        // the running media transfer
    std::map<utils::Uuid, nlohmann::json> media;  // each item's synced state, as the page reads it
    std::uint32_t unsent_edits = 0;
    std::uint32_t media_outstanding = 0;
    std::uint32_t media_failed = 0;
    std::uint32_t fonts_arriving = 0;
    std::uint32_t fonts_failed = 0;
    bool timeline_unsent = false;  // a timeline outcome with unsent work was recorded
    bool view_only = false;
    bool media_pass_running = false;

    friend bool operator==(const ProjectWideSync&, const ProjectWideSync&) = default;
};

// Applies `change` to the project's record (made empty on first use) under
// the overlay's one mutex; the change must not wait.
void update_overlay(const types::project_model::ProjectId& project_id,
                    const std::function<void(ProjectWideSync&)>& change);
// A copy of the project's record; none before its first update.
std::optional<ProjectWideSync> find_project_wide_overlay(const types::project_model::ProjectId& project_id);
// The same, an empty record for a project without one.
ProjectWideSync project_wide_overlay(const types::project_model::ProjectId& project_id);

// Waiting Team Workspace edits of the device for the project: the page
// saves that wait for its synced account and server. The waiting file
// belongs to the team workspace commands, above this layer; they install
// the counter (none installed: 0).
std::uint32_t waiting_saves(const state::local_project_repository::ProjectSyncState& state);
using WaitingSavesCounter = std::function<std::uint32_t(
    const types::project_model::ProjectId&, const std::string& account_id, const std::string& server_origin)>;
void set_waiting_saves_counter(WaitingSavesCounter counter);

struct WaitingProductionEdits {
    std::uint32_t waiting = 0;
    std::uint32_t refused = 0;
};
// Waiting and refused Team Production edits of the device for the project's
// synced account and server. The store belongs to the production tracker,
// above this layer, which installs the counter (none installed: nothing).
WaitingProductionEdits waiting_edits(const state::local_project_repository::ProjectSyncState& state);
using WaitingEditsCounter = std::function<WaitingProductionEdits(
    const types::project_model::ProjectId&, const std::string& account_id, const std::string& server_origin)>;
void set_waiting_edits_counter(WaitingEditsCounter counter);

}  // namespace tavik::commands::project::project_sync
