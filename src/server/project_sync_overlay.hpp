#pragma once
// What the status of a synced project reads from the neighbours that carry
// work of their own: the live timeline and media overlay, the waiting Team
// Workspace edits and the waiting Team Production edits. None of them keeps
// unsent work on this device yet, so each answers "nothing waiting"; their
// owners replace these bodies, the status computation stays as it is.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/project_sync.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync {

// The project-wide live sync overlay of one project.
struct ProjectWideSync {
    std::optional<std::string> timeline_error;
    std::optional<std::string> media_error;
    std::optional<nlohmann::json> transfer;      // the running media transfer
    std::map<std::string, nlohmann::json> media;  // per media id
    std::uint32_t unsent_timeline_edits = 0;
    bool timeline_unsent_recorded = false;  // a timeline outcome with unsent work was recorded
    std::uint32_t media_waiting = 0;
    std::uint32_t media_failed = 0;
    std::uint32_t fonts_arriving = 0;
    std::uint32_t fonts_failed = 0;
    bool view_only = false;
    bool media_transfer_running = false;
};

ProjectWideSync project_wide_overlay(const types::project_model::ProjectId& project_id);

// Waiting Team Workspace edits of the device for the project.
std::uint32_t waiting_saves(const state::local_project_repository::ProjectSyncState& state);

struct WaitingProductionEdits {
    std::uint32_t waiting = 0;
    std::uint32_t refused = 0;
};
WaitingProductionEdits waiting_edits(const state::local_project_repository::ProjectSyncState& state);

}  // namespace tavik::commands::project::project_sync
