#pragma once
// Small lookups that the edit transaction, undo and the sequence commands
// share.

#include <cstddef>
#include <vector>

#include "commands/edit/edit_command_kinds.hpp"
#include "error.hpp"
#include "types/project.hpp"

namespace tavik::commands::sequence {

// The position of the active sequence: "No active sequence" when none is
// set, "Active sequence {} not found" when no sequence has that id.
Result<std::size_t> active_sequence_index(const types::ProjectState& project);

// The sequence with that id, or null.
types::Sequence* find_sequence(types::ProjectState& project, const utils::Uuid& id);
const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id);

// The ids of the clips an edit created or changed, from the command and its
// inverse commands.
std::vector<utils::Uuid> extract_affected_clips(const edit::EditCommand& command,
                                                const std::vector<edit::EditCommand>& inverse);

}  // namespace tavik::commands::sequence
