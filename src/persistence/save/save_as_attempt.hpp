#pragma once
// Taking back what a failed Save As into another folder made there. The
// save writes the new folder's `.tavik` (store, entry, sequences, side
// files) before steps that can still fail; left behind, that `.tavik` makes
// every retry into the same folder fail as "already contains Tavik project
// or recovery data".
//
//   auto attempt = co_await begin_save_as_attempt(state, root);
//   auto saved = co_await save_multifile(root, …);
//   if (!saved) co_await undo_failed_save_as(state, attempt);

#include <filesystem>

#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct SaveAsAttempt {
    std::filesystem::path root;
    // Whether anything is to be undone: the save goes to another folder
    // than the open project's, which had no `.tavik` before it.
    bool undoable = false;
    bool folder_existed = true;
};

// What `root` holds before the save. Never fails: a folder it cannot look at
// is never undone.
runtime::Task<SaveAsAttempt> begin_save_as_attempt(state::app::AppState& state, std::filesystem::path root);

// Removes the `.tavik` the failed attempt made, and the folder when the
// attempt made it and it is left empty. Only a `.tavik` this window made is
// removed: the window's history store must be that folder's (the save opens
// it there once the folder passed its emptiness check, under the folder's
// lock, before writing), and the folder's lock must be free to take. The
// window's store slot is emptied, so the next save opens its own folder's.
// Failures are logged.
runtime::Task<void> undo_failed_save_as(state::app::AppState& state, SaveAsAttempt attempt);

}  // namespace tavik::commands::project
