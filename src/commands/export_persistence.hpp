#pragma once
// The render queue across launches: render_queue.json in the application's
// data folder. The stored queue is read into the live one at most once per
// process (restore), lazily by the first operation that needs it and at
// start-up; every save restores first, so a stored queue is never
// overwritten unread. A file that does not parse is renamed aside
// (render_queue.corrupt-<ms>-<uuid>.json) and the queue starts from what it
// held.
//
// All failures are Internal errors with the texts below; loading and saving
// hold the queue lock across their file access.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "types/export/export_types.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::export_persistence {

inline constexpr std::string_view kQueueFileName = "render_queue.json";
// A queue file larger than this is kept aside like one that does not parse.
inline constexpr std::size_t kMaxQueueFileBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::string_view kInterruptedMessage = "App exited during render";

// The file's content: `items`, then `source_projects` when not empty.
struct PersistedQueue {
    std::vector<export_types::RenderQueueItem> items;
    types::project_model::ProjectIdMap source_projects;
};

// render_queue.json in the data folder ("Cannot resolve app data dir: …").
Result<std::filesystem::path> queue_path();

// The name a corrupt queue file is kept under, beside it.
std::filesystem::path preserved_path(const std::filesystem::path& queue_file, std::int64_t unix_ms,
                                     const utils::Uuid& id);

// A stored item found rendering cannot be running any more.
export_types::RenderQueueItem interrupted(export_types::RenderQueueItem item);

// Reads the stored queue into `state` once; the caller holds the queue lock.
runtime::Task<Result<void>> restore_locked(std::filesystem::path path, export_types::RenderQueueState& state);

runtime::Task<Result<export_types::RenderQueueStatus>> load_render_queue_from(
    std::filesystem::path path, std::shared_ptr<state::app::AppState> state);
runtime::Task<Result<export_types::RenderQueueStatus>> load_render_queue(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

runtime::Task<Result<void>> save_render_queue_to(std::filesystem::path path,
                                                 std::shared_ptr<state::app::AppState> state);
runtime::Task<Result<void>> save_render_queue(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

// Blocks the calling thread (never a task) until the queue is restored; a
// failure is only logged.
void restore_on_startup(platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state);

// The stored item with this id, read without the queue lock and without
// renaming or logging anything; none when the file is missing, unreadable or
// lacks the id.
std::optional<export_types::RenderQueueItem> persisted_item(const std::filesystem::path& path,
                                                            const utils::Uuid& id);

// Binds `load_render_queue`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::export_persistence

template <>
struct tavik::json::Codec<tavik::commands::export_persistence::PersistedQueue>
    : tavik::json::Record<tavik::commands::export_persistence::PersistedQueue, "PersistedQueue"> {
    using Q = tavik::commands::export_persistence::PersistedQueue;
    static bool no_entries(const tavik::types::project_model::ProjectIdMap& map) { return map.empty(); }
    static constexpr auto fields = std::tuple{
        field<"items">(&Q::items),
        field<"source_projects">(&Q::source_projects).with_default().skip_if(&no_entries),
    };
};

// Compiled once, in export_persistence.cpp.
TAVIK_JSON_EXTERN(tavik::commands::export_persistence::PersistedQueue);
