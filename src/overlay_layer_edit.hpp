#pragma once
// Overlay layers edited through the clip that shows them: which graphic a
// clip shows, and the overlay text update that redraws an overlay's document
// through the graphic edit transaction.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "graphic_edit_transaction.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::overlay_layer_edit {

struct ClipGraphic {
    utils::Uuid media_id;
    std::string path;  // the graphic's file
};

// The graphic that the first media clip with that id (over all sequences)
// shows. EditRejected "no clip {} on a timeline" when no media clip has the
// id, "clip {} does not show a graphic" when its media item is missing or is
// not an HTML graphic. Reads only.
Result<ClipGraphic> clip_graphic(const types::ProjectState& project, const utils::Uuid& clip_id);

// The overlay's layer state (JSON) read from a graphic's document; none when
// the document is no text overlay.
using LayerState =
    std::function<Result<std::optional<ipc::JsonText>>(const utils::Uuid& media_id, std::string_view text)>;

// `update_overlay_layer`: the document of the overlay that `clip_id` shows,
// redrawn by `redraw` (the new overlay text bound in) as one undoable edit labelled
// "Edit Text Overlay", forked for this clip when others show it too. Answers
// {"edit": the edit's result, "layer": the layer state of the document as
// now written}. The overlay code supplies `redraw` and `layer_state` when it
// binds the command.
runtime::Task<Result<ipc::JsonText>> update_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                          utils::Uuid clip_id, graphic_edit::TextEdit redraw,
                                                          LayerState layer_state);

}  // namespace tavik::overlay_layer_edit
