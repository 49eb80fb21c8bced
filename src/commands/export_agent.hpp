#pragma once
// The queueing of the agent's exports: one render queue job per
// `request_id`, queued only when the queue is idle, persisted, and then
// rendered by a detached task so that the tool call answers at once. The
// job is an ordinary queue item: the Render Queue panel shows it, cancels
// it and keeps it like any other. Also the helpers of the export front-end:
// the output folder made before a job is queued, and the refusal the agent
// reads as "Agent tool rejected: …".

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/export/export_types.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::export_agent {

inline constexpr std::size_t kMaxOutputPathBytes = 2048;

// Creates the output path's parent folder and any missing folders above it;
// a path without a parent (a bare name, the root) creates nothing. Folders
// already made stay when a deeper one fails.
std::expected<void, TavikError> ensure_output_dir(const std::filesystem::path& output_path);

// AgentToolRejected carrying `message`.
TavikError rejected(std::string message);

// Rejected "export sequence does not belong to the current Project" unless
// the sequence is one of the open project's (read lock).
runtime::Task<Result<void>> require_sequence(state::app::AppState& state, utils::Uuid sequence_id);

// A job the agent asked for, its settings already complete.
struct AgentExport {
    utils::Uuid job_id;
    utils::Uuid sequence_id;
    std::string output_path;  // as the agent gave it
    types::export_::ExportSettings settings;
};

// Queues the job and starts its render, or answers the job already queued
// under the same id for the same sequence (nothing else happens then).
runtime::Task<Result<export_types::RenderQueueItem>> start(platform::AppHandle& app,
                                                           std::shared_ptr<state::app::AppState> state,
                                                           AgentExport job);

// The job: from the live queue (which must belong to this window's project),
// else from render_queue.json (a job recorded as rendering there reads as
// failed "App exited during render"); none when neither has it.
runtime::Task<Result<std::optional<export_types::RenderQueueItem>>> status(
    std::shared_ptr<state::app::AppState> state, utils::Uuid job_id);
// The stored job of `queue_file`, as `status` reads it.
std::optional<export_types::RenderQueueItem> status_from(const std::filesystem::path& queue_file,
                                                         const utils::Uuid& job_id);

}  // namespace tavik::commands::export_agent
