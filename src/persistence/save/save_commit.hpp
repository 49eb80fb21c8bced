#pragma once
// The window's link to the project's history store, and the commit a save
// records in it: opened (or created) in the project's `.tavik` folder when a
// project is opened or created, switched to the target's store by a save
// into another folder, and committed to after each multi-file save. Saves
// less than 30 seconds after the window's last commit amend it, so a burst
// of saves leaves one commit.
//
//   auto captured = co_await state.project.dirty->capture();   // with the snapshot
//   …write the files…
//   if (co_await commit_save_to_git_inner(state, root, name, captured)) emit_history_updated(app);

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "state/auto_save.hpp"
#include "state/git_repo/types.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class GitRepo;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

// Saves closer than this to the window's last history commit amend it.
inline constexpr std::chrono::seconds AMEND_WINDOW{30};

inline constexpr std::string_view HISTORY_UPDATED_EVENT = "history-updated";
// {"message": the store's error}: the history stopped recording saves.
inline constexpr std::string_view HISTORY_COMMIT_FAILED_EVENT = "history-commit-failed";

// The monotonic clock the amend window is measured on; tests pass their own.
using SaveCommitClock = std::function<std::chrono::steady_clock::time_point()>;

// Fills the window's history-store slot with the store of `root`/.tavik,
// opened on the blocking pool, or empties it (no root, or the store cannot
// be opened: logged as a warning). Never fails.
runtime::Task<void> install_git_repo(std::optional<std::filesystem::path> root, state::app::AppState& state);

// The store a save into `target_root` commits to: the slot's store when it
// is the one of `target_root`/.tavik (the same folder, however reached),
// otherwise that folder's store, opened and put into the slot in place of
// the previous project's. A save into another folder calls this before it
// writes its files (a store created in a folder that already holds them
// would take them into its first commit), so its commit never lands in the
// history it left. Switching
// stores forgets the last commit's time, so the first commit into the new
// store is never an amend of a commit it did not make. Null, with the slot
// emptied and a warning logged, when the store cannot be opened.
// `held`, when given, is the lifecycle lock of `target_root` that the
// caller holds (the store is then opened under it).
runtime::Task<std::shared_ptr<state::GitRepo>> ensure_git_repo(state::app::AppState& state,
                                                               std::filesystem::path target_root,
                                                               const WorkspaceLifecycleLock* held = nullptr);

// Records a finished save in the history: a new `user-edit` commit, or an
// amend of the window's last commit when that is less than AMEND_WINDOW
// old. `dirty` is what the save captured with its snapshot; the message
// names it, and only these marks are cleared, and only when a commit was
// made. Answers whether one was made; never fails the save (every failure is
// a warning).
runtime::Task<bool> commit_save_to_git_inner(state::app::AppState& state, std::filesystem::path target_root,
                                             std::string project_name, state::DirtyFiles::Captured dirty,
                                             SaveCommitClock now = std::chrono::steady_clock::now);

// `commit_save_to_git_inner`, then the windows are told: "history-updated"
// when a commit was made; "history-commit-failed" for the first commit that
// fails after one that did not (the save itself still succeeds, so without
// this the user would never learn that the history stopped), every later
// failure of that run only logged. Nothing is emitted without a handle.
runtime::Task<void> commit_save_to_git(platform::AppHandle* app, state::app::AppState& state,
                                       std::filesystem::path target_root, std::string project_name,
                                       state::DirtyFiles::Captured dirty,
                                       SaveCommitClock now = std::chrono::steady_clock::now);

// "history-updated", without payload, to every window; nothing without an
// application handle.
void emit_history_updated(platform::AppHandle* app);

// "<kind>: save <name> (<summary>)\n\nkind: <kind>" and, when sequences are
// dirty, "\nsequences: <id>,<id>…". The summary lists "N sequence(s)",
// "media index", "project header" and "meta" as marked, or reads "no
// structural changes". Line breaks in the name become spaces: the message
// must not grow lines the store would read as its kind trailer.
std::string build_commit_message(std::string_view name, const state::DirtyFiles::Marks& dirty,
                                 state::CommitKind kind);

}  // namespace tavik::commands::project
