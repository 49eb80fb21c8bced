#pragma once
// Building inverse lists for the clip and trim handlers: one command at a
// time, or whole lists joined in the order undo needs them.

#include "state/editor/edit_outcome.hpp"

namespace tavik::state::editor::inverse {

// Appends one command.
void add(InverseList& list, commands::edit::RemoveClips command);
void add(InverseList& list, commands::edit::RestoreClips command);
void add(InverseList& list, commands::edit::MoveClip command);
void add(InverseList& list, commands::edit::TrimClipStart command);
void add(InverseList& list, commands::edit::TrimClipEnd command);
void add(InverseList& list, commands::edit::RippleTrimClipStart command);
void add(InverseList& list, commands::edit::RippleTrimClipEnd command);
void add(InverseList& list, commands::edit::SlipClip command);
void add(InverseList& list, commands::edit::SlideClip command);

// A list of one command.
template <class Kind>
InverseList of(Kind command) {
    InverseList list;
    add(list, std::move(command));
    return list;
}

// Appends `tail` after the commands of `list`.
void append(InverseList& list, InverseList&& tail);
// Puts `head` in front of the commands of `list`.
void prepend(InverseList& list, InverseList&& head);

}  // namespace tavik::state::editor::inverse
