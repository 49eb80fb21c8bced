#include "state/editor/clip_inverse.hpp"

#include <iterator>
#include <utility>

#include "state/editor/edit_support.hpp"

namespace tavik::state::editor::inverse {

namespace edit = commands::edit;

void add(InverseList& list, edit::RemoveClips command) { put(list, std::move(command)); }
void add(InverseList& list, edit::RestoreClips command) { put(list, std::move(command)); }
void add(InverseList& list, edit::MoveClip command) { put(list, std::move(command)); }
void add(InverseList& list, edit::TrimClipStart command) { put(list, std::move(command)); }
void add(InverseList& list, edit::TrimClipEnd command) { put(list, std::move(command)); }
void add(InverseList& list, edit::RippleTrimClipStart command) { put(list, std::move(command)); }
void add(InverseList& list, edit::RippleTrimClipEnd command) { put(list, std::move(command)); }
void add(InverseList& list, edit::SlipClip command) { put(list, std::move(command)); }
void add(InverseList& list, edit::SlideClip command) { put(list, std::move(command)); }

void append(InverseList& list, InverseList&& tail) {
    if (list.empty()) {
        list = std::move(tail);
        return;
    }
    list.insert(list.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
}

void prepend(InverseList& list, InverseList&& head) {
    append(head, std::move(list));
    list = std::move(head);
}

}  // namespace tavik::state::editor::inverse
