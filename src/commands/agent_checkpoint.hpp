#pragma once
// Agent checkpoints and context snapshots: the project as it stands (with
// the page's Project Canvas text) or any JSON context, kept outside the
// project in the application's data folder as content-addressed files,
// "agent-checkpoints/<project id>/<sha256>.json" and
// "agent-contexts/<project id>/<sha256>.json". The digest is over the
// compact JSON text; the file holds the same value indented. At most 128
// files stay per project and kind; a checkpoint is restored as one
// undoable whole-project step.
//
// Every operation holds the window's project lifecycle lock and then the
// one process-wide checkpoint lock, so checkpoint work of all windows runs
// one at a time and never overlaps a save or open of the same project.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_checkpoint {

inline constexpr std::string_view CHECKPOINT_REFERENCE_PREFIX = "tavik-agent-checkpoint:v1:";
inline constexpr std::string_view CONTEXT_REFERENCE_PREFIX = "tavik-agent-context:v1:";
inline constexpr std::string_view CHECKPOINTS_FOLDER = "agent-checkpoints";
inline constexpr std::string_view CONTEXTS_FOLDER = "agent-contexts";
inline constexpr std::size_t CANVAS_SIZE_LIMIT = 8'388'608;
inline constexpr std::size_t CHECKPOINT_SIZE_LIMIT = 33'554'432;
inline constexpr std::size_t CONTEXT_SIZE_LIMIT = 8'388'608;
inline constexpr std::size_t CHECKPOINT_FILES_KEPT = 128;
inline constexpr std::string_view RESTORE_UNDO_LABEL = "Restore AI checkpoint";

// The content of a checkpoint file.
struct CheckpointEnvelope {
    std::uint8_t schema_version = 1;
    types::project_model::ProjectId project_id;
    types::ProjectState project;
    std::optional<std::string> canvas_content;
};

// The answer of a create or store: the stored item's reference and the
// references this call pruned, in deletion order.
struct AgentCheckpointCreated {
    std::string reference;
    std::vector<std::string> pruned_references;
    friend bool operator==(const AgentCheckpointCreated&, const AgentCheckpointCreated&) = default;
};

// The answer of a restore: the project as the window now holds it and the
// checkpoint's canvas text for the page to put back.
struct AgentCheckpointRestored {
    types::ProjectState project;
    std::optional<std::string> canvas_content;
};

// The lock every checkpoint operation of the process holds (after the
// window's lifecycle lock).
runtime::AsyncMutex& checkpoint_transaction();

// A project is open in the window and its id is `expected`: "no project is
// open", else "project changed during agent checkpoint operation".
runtime::Task<Result<void>> require_active_project(state::app::AppState& state,
                                                   const types::project_model::ProjectId& expected);

// None is fine; otherwise at most 8 MiB of text holding a JSON object.
Result<void> validate_canvas(const std::optional<std::string>& canvas);

// The 64 hex digits of "tavik-agent-checkpoint:v1:<64 hex>" (either case),
// else "invalid agent checkpoint reference".
Result<std::string> digest_from_reference(std::string_view reference);

// root / <project id> / <digest>.json
std::filesystem::path checkpoint_path(const std::filesystem::path& root,
                                      const types::project_model::ProjectId& project_id, std::string_view digest);

// Blocking. Keeps `current` and the newest others up to `keep` files among
// the folder's "<64 hex>.json" regular files (equal times by path), deletes
// the rest in that order and answers `prefix` + the stem of each deleted
// file. Anything else in the folder is left alone.
Result<std::vector<std::string>> prune_checkpoint_files(const std::filesystem::path& folder,
                                                        const std::filesystem::path& current,
                                                        std::string_view prefix, std::size_t keep);

// The steps under the locks, below `data_dir` (the instance data folder).
runtime::Task<Result<AgentCheckpointCreated>> create_checkpoint_at(std::shared_ptr<state::app::AppState> state,
                                                                   std::filesystem::path data_dir,
                                                                   std::string expected_project_id,
                                                                   std::optional<std::string> canvas_content);
runtime::Task<Result<AgentCheckpointCreated>> store_context_at(std::shared_ptr<state::app::AppState> state,
                                                               std::filesystem::path data_dir,
                                                               std::string expected_project_id,
                                                               nlohmann::json context);
runtime::Task<Result<AgentCheckpointRestored>> restore_checkpoint_at(std::shared_ptr<state::app::AppState> state,
                                                                     std::filesystem::path data_dir,
                                                                     std::string reference,
                                                                     std::string expected_project_id,
                                                                     bool restore_canvas);

// The IPC bodies.
runtime::Task<Result<AgentCheckpointCreated>> agent_create_checkpoint(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      std::string expected_project_id,
                                                                      std::optional<std::string> canvas_content);
runtime::Task<Result<AgentCheckpointCreated>> agent_store_context_snapshot(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string expected_project_id,
    nlohmann::json context);
runtime::Task<Result<AgentCheckpointRestored>> agent_restore_checkpoint(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string reference,
                                                                        std::string expected_project_id,
                                                                        bool restore_canvas);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_checkpoint

template <>
struct tavik::json::Codec<tavik::commands::agent_checkpoint::CheckpointEnvelope>
    : tavik::json::Record<tavik::commands::agent_checkpoint::CheckpointEnvelope, "CheckpointEnvelope"> {
    using T = tavik::commands::agent_checkpoint::CheckpointEnvelope;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&T::schema_version),
        field<"project_id">(&T::project_id),
        field<"project">(&T::project),
        field<"canvas_content">(&T::canvas_content).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_checkpoint::AgentCheckpointCreated>
    : tavik::json::Record<tavik::commands::agent_checkpoint::AgentCheckpointCreated, "AgentCheckpointCreated"> {
    using T = tavik::commands::agent_checkpoint::AgentCheckpointCreated;
    static constexpr auto fields = std::tuple{
        field<"reference">(&T::reference),
        field<"prunedReferences">(&T::pruned_references),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_checkpoint::AgentCheckpointRestored>
    : tavik::json::Record<tavik::commands::agent_checkpoint::AgentCheckpointRestored, "AgentCheckpointRestored"> {
    using T = tavik::commands::agent_checkpoint::AgentCheckpointRestored;
    static constexpr auto fields = std::tuple{
        field<"project">(&T::project),
        field<"canvasContent">(&T::canvas_content),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_checkpoint::CheckpointEnvelope);
TAVIK_JSON_EXTERN(tavik::commands::agent_checkpoint::AgentCheckpointCreated);
TAVIK_JSON_EXTERN(tavik::commands::agent_checkpoint::AgentCheckpointRestored);
