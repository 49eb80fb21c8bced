#pragma once
// One auto-save pass over a window's project: a snapshot of a changed
// workspace (with the media index rendered from memory, then pruning to the
// newest three), or the autosave copy beside a changed legacy file. The pass
// writes copies only: the live files, the unsaved flag and the dirty-file
// marks stay as they are. Its caller holds the window's lifecycle lock.
//
//   auto outcome = co_await perform_auto_save(state);   // Saved / Skipped / Paused

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::commands::project {
class WorkspaceLifecycleLock;
}

namespace tavik::commands::auto_save {

struct AutoSaveSaved {
    friend bool operator==(const AutoSaveSaved&, const AutoSaveSaved&) = default;
};
struct AutoSaveSkipped {
    friend bool operator==(const AutoSaveSkipped&, const AutoSaveSkipped&) = default;
};
// The live workspace is damaged: no snapshot was taken, so pruning cannot
// discard the last good copy.
struct AutoSavePaused {
    std::string message;
    friend bool operator==(const AutoSavePaused&, const AutoSavePaused&) = default;
};
using AutoSaveOutcome = std::variant<AutoSaveSaved, AutoSaveSkipped, AutoSavePaused>;

inline constexpr std::string_view kSnapshotRefusalPrefix =
    "Auto-save is paused: a snapshot of this project would copy damaged files and discard the last good copy. ";

runtime::Task<Result<AutoSaveOutcome>> perform_auto_save(state::app::AppState& state);

// The workspace branch for root R (the window's project path resolved to it).
runtime::Task<Result<AutoSaveOutcome>> perform_multifile_autosave(state::app::AppState& state,
                                                                  std::filesystem::path root);

// The open road's layout check of the live workspace, held under `lock`; the
// pause message when it fails.
runtime::Task<std::optional<std::string>> snapshot_refusal(state::app::AppState& state, std::filesystem::path root,
                                                           const project::WorkspaceLifecycleLock& lock);

// Renders the window's media index into `snapshot`, over the copy taken from
// disk; assets that only the disk copy holds are carried into it. A failure
// is a warning and the disk copy stays.
runtime::Task<void> write_live_media_index(state::app::AppState& state, std::filesystem::path root,
                                           std::filesystem::path snapshot);

}  // namespace tavik::commands::auto_save
