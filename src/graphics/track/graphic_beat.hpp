#pragma once
// `anchor_graphic_beat`: ties one beat of a graphic clip to what plays or is
// spoken under it at the playhead (or unties it), as one undoable edit.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "graphics/graphic_anchor.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::graphic_edit {

// Without a target the beat's anchor is removed and the project is not
// read. The anchor is worked out under read access to the project, which is
// released before the edit transaction takes its own locks.
runtime::Task<Result<ipc::JsonText>> anchor_graphic_beat(std::shared_ptr<state::ProjectSession> session,
                                                         utils::Uuid media_id, utils::Uuid clip_id, std::string beat,
                                                         std::optional<graphic_anchor::AnchorTarget> target,
                                                         double at_secs);

}  // namespace tavik::graphic_edit
