#include "state/editor/marker_ops.hpp"

#include <algorithm>
#include <compare>
#include <utility>

#include "state/editor/edit_support.hpp"

namespace tavik::state::editor {

namespace {

namespace edit = commands::edit;
using types::Marker;

// The index of the first marker with `id`, or the refusal.
std::expected<std::size_t, TavikError> marker_index(const types::Sequence& sequence, const utils::Uuid& id) {
    for (std::size_t i = 0; i < sequence.markers.size(); ++i) {
        if (sequence.markers[i].id == id) return i;
    }
    return rejected("Marker not found: " + id.to_string());
}

// Finds the marker, hands it to `change` and returns `change`'s inverse.
template <class F>
EditOutcome with_marker(types::Sequence& sequence, const utils::Uuid& id, F&& change) {
    auto i = marker_index(sequence, id);
    if (!i) return std::unexpected(std::move(i.error()));
    return one(change(sequence.markers[*i]));
}

EditOutcome add_marker(types::Sequence& sequence, const edit::AddMarker& cmd) {
    Marker marker;
    marker.id = cmd.marker_id ? *cmd.marker_id : utils::Uuid::v4();
    marker.time_secs = cmd.time_secs;
    marker.name = cmd.name;
    marker.color = cmd.color;
    marker.duration_secs = cmd.duration_secs;
    const utils::Uuid id = marker.id;
    sequence.markers.push_back(std::move(marker));
    sort_markers(sequence.markers);
    return one(edit::RemoveMarker{id});
}

EditOutcome remove_marker(types::Sequence& sequence, const edit::RemoveMarker& cmd) {
    auto i = marker_index(sequence, cmd.marker_id);
    if (!i) return std::unexpected(std::move(i.error()));
    Marker removed = std::move(sequence.markers[*i]);
    sequence.markers.erase(sequence.markers.begin() + static_cast<std::ptrdiff_t>(*i));
    return one(edit::RestoreMarker{std::move(removed)});
}

EditOutcome restore_marker(types::Sequence& sequence, const edit::RestoreMarker& cmd) {
    sequence.markers.push_back(cmd.marker);
    sort_markers(sequence.markers);
    return one(edit::RemoveMarker{cmd.marker.id});
}

EditOutcome move_marker(types::Sequence& sequence, const edit::MoveMarker& cmd) {
    auto outcome = with_marker(sequence, cmd.marker_id, [&](Marker& m) {
        const double old = std::exchange(m.time_secs, cmd.new_time_secs);
        return edit::MoveMarker{cmd.marker_id, old};
    });
    if (outcome) sort_markers(sequence.markers);
    return outcome;
}

EditOutcome set_sequence_settings(types::Sequence& sequence, const edit::SetSequenceSettings& cmd) {
    // The inverse names exactly the fields the command named, with their
    // values from before.
    edit::SetSequenceSettings undo;
    if (cmd.width) undo.width = std::exchange(sequence.width, *cmd.width);
    if (cmd.height) undo.height = std::exchange(sequence.height, *cmd.height);
    if (cmd.fps) undo.fps = std::exchange(sequence.fps, *cmd.fps);
    if (cmd.color) undo.color = std::exchange(sequence.color, *cmd.color);
    if (cmd.audio_time_units) {
        undo.audio_time_units = sequence.audio_time_units.value_or(false);
        sequence.audio_time_units = *cmd.audio_time_units;
    }
    return one(std::move(undo));
}

}  // namespace

void sort_markers(std::vector<Marker>& markers) {
    std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) {
        return std::strong_order(a.time_secs, b.time_secs) < 0;
    });
}

EditOutcome dispatch_marker(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::AddMarker>(&command)) return add_marker(sequence, *c);
    if (const auto* c = std::get_if<edit::RemoveMarker>(&command)) return remove_marker(sequence, *c);
    if (const auto* c = std::get_if<edit::RestoreMarker>(&command)) return restore_marker(sequence, *c);
    if (const auto* c = std::get_if<edit::MoveMarker>(&command)) return move_marker(sequence, *c);
    if (const auto* c = std::get_if<edit::RenameMarker>(&command)) {
        return with_marker(sequence, c->marker_id, [&](Marker& m) {
            return edit::RenameMarker{c->marker_id, std::exchange(m.name, c->name)};
        });
    }
    if (const auto* c = std::get_if<edit::UpdateMarkerColor>(&command)) {
        return with_marker(sequence, c->marker_id, [&](Marker& m) {
            return edit::UpdateMarkerColor{c->marker_id, std::exchange(m.color, c->color)};
        });
    }
    if (const auto* c = std::get_if<edit::UpdateMarkerComment>(&command)) {
        return with_marker(sequence, c->marker_id, [&](Marker& m) {
            return edit::UpdateMarkerComment{c->marker_id, std::exchange(m.comment, c->comment)};
        });
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_marker"));
}

EditOutcome dispatch_sequence(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::SetSequenceSettings>(&command)) {
        return set_sequence_settings(sequence, *c);
    }
    if (std::holds_alternative<edit::BeginGroup>(command) || std::holds_alternative<edit::EndGroup>(command)) {
        return InverseList{};
    }
    if (std::holds_alternative<edit::AddNestedClip>(command) || std::holds_alternative<edit::NestClips>(command)) {
        return rejected("Nested sequence commands must be handled at the project level");
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_sequence"));
}

}  // namespace tavik::state::editor
