#pragma once
// Changing a previz scene as one undoable step: the scene editor page (and
// the agent's staging tool) send a batch of changes; the folder's
// "scene.json" is rewritten only when its text changes, never over a change
// another program made since it was read, and the step undoes and redoes
// through the same digest-checked text replacement as every project text
// file.
//
//   project_scene                      the folder is a scene of the open project
//   lifecycle lock                     ordered with open, save, restore, other edits
//     read, parse_keeping, edit::apply, document_keeping
//     same text?  -> answer, nothing written, recorded or sent
//     history lock
//       replace_text_file(expecting the old text's digest)
//       one undo step (or the open group, when asked)
//     tell the window's text watcher it was our own write
//   read_scene                         the answer is what the file now holds
//   after_scene_write                  "previz-scene:written" to the pages

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene/scene_edit.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::previz {

struct EditedScene {
    std::string folder;
    previz_scene::Scene scene;
};

// The folder and the scene as read back after the write (or the edited
// scene when the text did not change). `join_open_group`: the step joins
// the undo group the caller opened instead of standing alone. Fails, with
// nothing changed, when the folder is no scene of the window's project,
// the file does not read as a scene, the edit is refused, or the file
// changed since it was read ("File changed since it was read; read it
// again before writing"); a failed read-back comes after the write.
runtime::Task<Result<EditedScene>> edit_scene(std::shared_ptr<state::app::AppState> state, std::string scene_dir,
                                              previz_scene::SceneEdit edit, std::string label, bool join_open_group);

// The same, running `between_read_and_write` after the file was read and
// before it is replaced: the seam through which tests change the file
// under an edit.
runtime::Task<Result<EditedScene>> edit_scene_with_seam(std::shared_ptr<state::app::AppState> state,
                                                        std::string scene_dir, previz_scene::SceneEdit edit,
                                                        std::string label, bool join_open_group,
                                                        std::function<void()> between_read_and_write);

}  // namespace tavik::commands::previz
