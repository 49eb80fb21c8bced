#pragma once
// New local folders of team projects that are not yet on this device,
// built from what the server hands out: an owned project from its
// bootstrap state and canvas, a legacy canvas-only share from its canvas.
// Only the folder is built; registering, provenance and opening are the
// callers' steps. A failure part-way leaves what was made, unless the
// caller asks otherwise (OwnedWorkspaceExtras).

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "bridge/sidecar/server_link.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::collab {

// The folder under `root` named after `name`, holding the project from
// `project_state` (portable settings, else a whole legacy snapshot) and
// the AI Studio `canvas`.
runtime::Task<Result<std::filesystem::path>> materialize_owned_workspace(std::filesystem::path root,
                                                                          std::string project_id, std::string name,
                                                                          nlohmann::json project_state,
                                                                          nlohmann::json canvas);

// What a caller beyond the team roads asks of the owned form: the server
// link the folder's metadata starts with, and the new folder taken away
// again when a later step of the routine fails.
struct OwnedWorkspaceExtras {
    std::optional<bridge::sidecar::ServerLink> link;
    bool remove_on_failure = false;
};
runtime::Task<Result<std::filesystem::path>> materialize_owned_workspace(std::filesystem::path root,
                                                                          std::string project_id, std::string name,
                                                                          nlohmann::json project_state,
                                                                          nlohmann::json canvas,
                                                                          OwnedWorkspaceExtras extras);

// An empty new project under `root` that carries `project_id` and the
// shared canvas `envelope`.
runtime::Task<Result<std::filesystem::path>> materialize_shared_workspace(std::filesystem::path root,
                                                                           std::string project_id, std::string name,
                                                                           nlohmann::json envelope);

// `.tavik/ai-studio/space-graph.json` holds exactly `envelope`, pretty, with
// no final line feed.
runtime::Task<Result<void>> write_canvas_envelope(std::filesystem::path folder, nlohmann::json envelope);

// The freshly initialised `.tavik/meta.json` with its `project_id` made
// `project_id`; every other key stays.
runtime::Task<Result<void>> pin_project_id(std::filesystem::path folder, std::string project_id);

}  // namespace tavik::commands::collab
