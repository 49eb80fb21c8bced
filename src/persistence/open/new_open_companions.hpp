#pragma once
// The companions of a project that was just opened or created in a window:
// the recent-projects entry, the session lock, the workspace watcher, the
// renderer's fonts, the bin mirror, the proxies and, before the install, the
// AI Studio graph repair. None of them can fail the open: each problem is a
// warning in the log.

#include "persistence/ai_studio/ai_studio_refs_legacy.hpp"
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "types/project.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct BinMirrorReport;

// What the companions need to know of the installed project.
struct CompanionTarget {
    std::filesystem::path workspace_root;
    std::string project_path;  // as the recent-projects entry names it
    std::string name;
    bool server_linked = false;
};

// The graph repair of a project loaded from its folder (not one rebuilt from
// the catalogue), run before the install; `document` becomes the repaired
// copy. Logs "AI Studio graph media durability checked" with the report, or
// warns "AI Studio graph media repair skipped".
runtime::Task<void> repair_graph_refs_best_effort(const std::filesystem::path& workspace_root,
                                                  types::ProjectState& document,
                                                  std::optional<state::app::ProjectStorageMode> storage_mode,
                                                  GhostProbeOptions ghosts = {});

// Watches `root`/.tavik and sends "workspace://external-edit" with the paths
// changed by others to all windows; replaces the window's previous watcher.
// Without a `.tavik` folder nothing happens (the slot keeps what it holds).
runtime::Task<void> start_workspace_watcher(platform::AppHandle* app, state::app::AppState& state,
                                            std::filesystem::path root);

// Points the window's media at their cached proxies (found on a blocking
// worker, applied only when the project's proxy profile did not change
// meanwhile), then reconnects synced derivatives.
runtime::Task<void> reconnect_current_project(platform::AppHandle* app, state::app::AppState& state);

// "workspace://bin-mirror-migrated" to all windows, only for a report that
// changed something.
void emit_bin_mirror_report(platform::AppHandle* app, const BinMirrorReport& report);

// After an open installed the project, in order: recent-projects entry,
// session lock and the window's session-lock flag, workspace watcher,
// project watcher, render fonts, bin mirror, proxy reconnection.
runtime::Task<void> start_open_companions(platform::AppHandle* app, state::app::AppState& state,
                                          const CompanionTarget& target);

// After a creation installed the project: recent-projects entry, session
// lock (the flag cleared: a new project's lock is our own), workspace watcher,
// project watcher.
runtime::Task<void> start_created_project_companions(platform::AppHandle* app, state::app::AppState& state,
                                                     const CompanionTarget& target);

// Background proxy generation for the media of the answered document.
void start_auto_proxy_generation(platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state,
                                 const types::ProjectState& document);

}  // namespace tavik::commands::project
