#pragma once
// Overlay layers edited through the clip that shows them: which graphic a
// clip shows.

#include <string>

#include "error.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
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

}  // namespace tavik::overlay_layer_edit
