#pragma once
// Placing an existing sequence of the project on a video track of another
// as a nested clip (the edit command `AddNestedClip`). It reads every
// sequence of the project, so the edit transaction hands this one command
// here instead of to the sequence editor, which sees a single sequence.

#include <cstddef>
#include <vector>

#include "edit/edit_command.hpp"
#include "base/error.hpp"
#include "types/project.hpp"

namespace tavik::commands::nest_clips {

// Changes one track of `project.sequences[target]` (a valid index) only when
// every check passes; the inverse is the `RemoveClips` of the new id without
// ripple.
Result<std::vector<edit::EditCommand>> apply_add_nested_clip(types::ProjectState& project, std::size_t target,
                                                             const edit::AddNestedClip& command);

}  // namespace tavik::commands::nest_clips
