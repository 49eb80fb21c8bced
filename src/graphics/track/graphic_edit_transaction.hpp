#pragma once
// The one road by which an HTML graphic of the media bin is changed:
//
//   lifecycle lock → undo history → project (write)
//   find the graphic (and the clip to fork it for, when several show it)
//   read the file, edit the text, mark it user-edited, check its structure
//   fork: copy the file under the next free "<stem> <n>.html", move the clip
//   write the text, guarded by the revision of what was read
//   one undo entry (or an addition to the open group), journal entry on fork
//   release project, then history; dirty marks, watcher, written hook
//   release lifecycle
//
// A failure before the write leaves the project, the history and the file as
// they were (a fork's copy is removed again). Every path releases the locks
// in the reverse order of taking them.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/edit_command.hpp"
#include "base/error.hpp"
#include "graphics/graphic_document.hpp"
#include "graphics/graphic_document_patch.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::graphic_edit {

struct GraphicEdit {
    std::vector<graphic_document::GraphicPatchOp> ops;
    utils::Uuid media_id;
    std::optional<utils::Uuid> clip_id;  // the clip through which the edit is made
};

// One clip that shows a graphic.
struct ClipRef {
    utils::Uuid clip_id;
    types::Time source_in;
    std::size_t sequence_index = 0;
};

// The graphic's place in the bin and the clip to fork it for, if any.
struct GraphicTarget {
    std::size_t media_index = 0;
    std::optional<ClipRef> fork;
};

// A fork made but not yet committed to the project.
struct Fork {
    types::MediaItem item;
    commands::edit::EditCommand command;  // ReplaceClipMedia onto the new item
    types::Sequence sequence;             // the clip's sequence with the command applied
    std::vector<commands::edit::EditCommand> inverse;
    std::size_t sequence_index = 0;
};

struct GraphicEditResult {
    utils::Uuid media_id;  // the item that now holds the edit
    bool forked = false;
    graphic_document::GraphicStructure structure;
    std::optional<types::Sequence> sequence;                 // when forked
    std::optional<std::vector<types::MediaItem>> media_items;  // when forked

    // {"media_id", "forked", "structure", "sequence", "media_items"}.
    Result<ipc::JsonText> to_json() const;
};

// What changes a graphic's text: the text read → the new text, or a refusal.
using TextEdit = std::function<Result<std::string>(std::string_view text)>;

// The whole transaction with `edit` in place of patch operations (the
// overlay redraw uses it). `agent`: the document is not marked as edited by
// the user.
runtime::Task<Result<GraphicEditResult>> apply_text_edit(std::shared_ptr<state::app::AppState> state,
                                                         std::string label, utils::Uuid media_id,
                                                         std::optional<utils::Uuid> clip_id, bool agent,
                                                         TextEdit edit);

// The patch operations of `edit`, applied in order, all or nothing.
runtime::Task<Result<GraphicEditResult>> apply_edit(std::shared_ptr<state::app::AppState> state,
                                                    std::string label, GraphicEdit edit, bool agent);

// Rewrites a graphic file with a whole new text under the lifecycle lock and
// the undo history (not the project lock); nothing when the text is the same.
runtime::Task<Result<void>> replace_document(std::shared_ptr<state::app::AppState> state, std::string label,
                                             std::string path, std::string text);

// The graphic `media_id` and whether to fork it for `clip_id`: only when the
// clip is one of several that show it.
Result<GraphicTarget> target(const types::ProjectState& project, const utils::Uuid& media_id,
                             const std::optional<utils::Uuid>& clip_id);

// The base name and folder of a fork's copy: "Title 3.html" → "Title".
std::string fork_base_name(const std::filesystem::path& file);

// Copies the graphic's file to the first free "<base> <n>.html" (n from 2)
// beside it, created exclusively so that no file is ever overwritten, and
// moves the clip onto a new item in a copy of its sequence. The project is
// not changed; on a refusal of the sequence editor the copy is removed.
Result<Fork> fork(const types::ProjectState& project, const types::MediaItem& item, const ClipRef& clip);

}  // namespace tavik::graphic_edit
