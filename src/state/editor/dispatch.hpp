#pragma once
// The sequence editor: the one place where an edit command changes a
// timeline. `apply` snaps the command's times to the sequence's grid,
// validates it, routes it to the one handler of its family and, when that
// succeeded, repairs keyframes and linked caption cues; it answers the
// inverse commands that undo the change, or the refusal.
//
//   auto inverse = SequenceEditor::apply(sequence, command);
//   if (!inverse) return inverse.error();   // the sequence is as it was
//
// A failed edit leaves the sequence as it was, even when its handler failed
// half-way (sequences come from files and peers and may break a handler's
// assumptions): what the handler's family can change is copied first and
// put back on failure.

#include <array>
#include <optional>
#include <vector>

#include "edit/edit_command_routes.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

using FamilyHandler = EditOutcome (*)(types::Sequence&, const EditCommand&);
// One handler per family, indexed by `EditFamily`.
using FamilyHandlers = std::array<FamilyHandler, commands::edit::kEditFamilyCount>;

class SequenceEditor {
public:
    // The whole edit; `command` is read only, `sequence` changes in place.
    // Not to be entered twice for one sequence at the same time.
    static EditOutcome apply(types::Sequence& sequence, const EditCommand& command);

    // The same stages with other handlers in place of the editor's own (for
    // tests that need a handler to misbehave).
    static EditOutcome apply_with(const FamilyHandlers& handlers, types::Sequence& sequence,
                                  const EditCommand& command);

    // The editor's own handlers: built families to their dispatch function,
    // the others to the "not built yet" refusal.
    static const FamilyHandlers& handlers();
};

// Stage 1: a copy of `command` with its placement, trim and split times on
// the sequence's frame grid (or its sample grid where the sequence edits
// audio in samples and the command targets audio tracks). None when nothing
// is snapped: the kind carries no such time, or `fps` is not a finite
// number above 0.
std::optional<EditCommand> snap_to_grid(const types::Sequence& sequence, const EditCommand& command);

// Stage 3: copies of the clips whose timing the command may change, taken
// before the handler runs (clips not found contribute nothing).
std::vector<types::clip::ClipItem> timing_snapshot(const types::Sequence& sequence,
                                                   const EditCommand& command);

}  // namespace tavik::state::editor
