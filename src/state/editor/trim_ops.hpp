#pragma once

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

EditOutcome dispatch_trim(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
