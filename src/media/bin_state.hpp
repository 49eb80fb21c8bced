#pragma once
// The bin state of a project, and the lookup of bin file references.
//
// The bins are the document's `media_folders`, an item's bin its
// `folder_id`. Every change of bins or bin membership changes the open
// document and then persists it: the whole document is committed to the
// local project catalogue as a new revision labelled with a change kind
// (the revision operation's `kind`). The project files are rewritten later
// by save-on-edit or auto-save, driven by the callers' dirty marks.
//
// A bin file reference is a media id (hyphenated lower case), an item's
// file path, or an item's bin path joined with its file name or clip name
// ("Footage/Day 1/interview.mov").

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::bin_state {

// Change kinds of the media bin's own commits.
inline constexpr std::string_view KIND_CREATE_FOLDER = "media-bin-create-folder";
inline constexpr std::string_view KIND_RENAME_FOLDER = "media-bin-rename-folder";
inline constexpr std::string_view KIND_MOVE_FOLDER = "media-bin-move-folder";
inline constexpr std::string_view KIND_MOVE_FILES = "media-bin-move-files";
inline constexpr std::string_view KIND_IMPORT = "media-bin-import";
inline constexpr std::string_view KIND_REFRESH = "media-bin-refresh";
inline constexpr std::string_view KIND_ADOPT_DIRECTORY = "media-bin-adopt-directory";
inline constexpr std::string_view KIND_RENAME_ITEM = "media-bin-rename-item";

// Commits `project` (the caller holds its write lock, the lifecycle lock
// and, for undoable changes, the undo history lock) under `kind`: the bin
// commands, an undo or redo that changes bins or media, a graphic fork. Nothing
// is written for a window without a catalogue project id; Internal "Media
// Bin catalog is unavailable" while the window's catalogue handle is not
// set up or cannot be used; otherwise the catalogue's own result.
runtime::Task<Result<void>> persist(state::app::AppState& state, const types::ProjectState& project,
                                    std::string kind);

// An absolute path unchanged (nothing checks it); anything else through
// resolve_bin_file.
runtime::Task<Result<std::string>> resolve_file(state::app::AppState& state, std::string reference);

// The one file path the reference names among the items in the bin (items
// removed from the bin do not count). EditRejected "Media Bin file not
// found: {}" / "Media Bin path is ambiguous: {}"; an item whose bin chain
// is broken fails every lookup with folder_relative_dir's error. Takes the
// document's read lock itself.
runtime::Task<Result<std::string>> resolve_bin_file(state::app::AppState& state, std::string reference);

}  // namespace tavik::commands::media::bin_state
