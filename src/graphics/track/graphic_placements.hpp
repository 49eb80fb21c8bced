#pragma once
// `get_graphic_placements`: the placement state of every graphic clip of a
// sequence of the window's project, for the graphics' pages.

#include <memory>

#include "base/error.hpp"
#include "graphics/graphic_anchor_placements.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::graphic_edit {

// `get_graphic_placements`: {clip id: placement state, …}, or EditRejected
// "no sequence {id}".
runtime::Task<Result<ipc::JsonText>> get_graphic_placements(std::shared_ptr<state::ProjectSession> session,
                                                            utils::Uuid sequence_id);

}  // namespace tavik::graphic_edit
