#pragma once
// The handler families whose commands the editor cannot apply yet. They all
// answer from here, so landing a family means taking it off one list and
// giving it its handler in dispatch.cpp.

#include "edit/edit_command_routes.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// True when `family` has no handler yet.
bool is_pending_family(commands::edit::EditFamily family);

// The refusal of a command of a family without handler: "<Family> commands
// are not built yet". Changes nothing. A command of a family that has its
// handler is a routing fault and answers `Internal`.
EditOutcome dispatch_pending(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
