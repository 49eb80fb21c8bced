#pragma once
// Payload validation of an edit command against the sequence it will change:
// run by the editor after grid snapping and before any handler, so that a
// refused payload never reaches a handler.

#include <expected>

#include "error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Succeeds when the command may be handed to its handler; an error is
// returned by the editor as it stands. Reads only.
std::expected<void, TavikError> validate_command(const types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
