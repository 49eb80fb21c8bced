#pragma once
// Small helpers the sequence editor's handlers share: building and joining
// their inverse lists, refusing, finding tracks and clips, and the checks
// several of them make.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// The inverse of a change that one command undoes.
inline InverseList one(EditCommand command) {
    InverseList list;
    list.push_back(std::move(command));
    return list;
}

// Appends one inverse command of kind `K`.
template <class K>
void put(InverseList& list, K command) {
    list.emplace_back(std::in_place_type<K>, std::move(command));
}

// Appends the commands of `from` after those of `to`.
inline void append(InverseList& to, InverseList&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// An `EditRejected` refusal, for `return refuse("…");`.
inline std::unexpected<TavikError> refuse(std::string message) { return rejected(std::move(message)); }

// A clip of the sequence and the track that holds it.
struct Found {
    types::clip::ClipItem* item = nullptr;
    types::Track* track = nullptr;
};

// The track with `id`, or null.
inline types::Track* track_by_id(std::vector<types::Track>& tracks, const utils::Uuid& id) {
    for (auto& track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

inline const types::Track* track_by_id(const std::vector<types::Track>& tracks, const utils::Uuid& id) {
    for (const auto& track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

// Text and caption clips may overlap others; every other kind is checked.
inline bool may_overlap(const types::clip::ClipItem& item) {
    return item.kind() == types::clip::ClipKind::Text || item.kind() == types::clip::ClipKind::Caption;
}

// Inserts `item` at `index`, or at the end when the list is shorter.
template <class T>
void insert_at(std::vector<T>& items, std::size_t index, T item) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), std::move(item));
}

// Writes `given` into `field` when given, keeping the old value in `old`.
template <class T>
void restyle(const std::optional<T>& given, T& field, std::optional<T>& old) {
    if (!given) return;
    old = field;
    field = *given;
}

// Whether a frame rate can step through a speed curve.
inline bool usable_fps(double fps) { return std::isfinite(fps) && fps > 0; }

}  // namespace tavik::state::editor
