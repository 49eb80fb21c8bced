#include "sequence/nest/add_nested.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "state/editor/sequence_ops.hpp"

namespace tavik::commands::nest_clips {

namespace {

constexpr double kOverlapTolerance = 0.001;

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id) {
    for (const types::Sequence& s : project.sequences) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

bool clip_id_taken(const types::ProjectState& project, const utils::Uuid& id) {
    for (const types::Sequence& s : project.sequences) {
        for (const types::Track& t : s.tracks) {
            for (const auto& item : t.clips) {
                if (item.id() == id) return true;
            }
        }
    }
    return false;
}

// The latest end over every item of every track, from zero: a child whose
// content starts late still plays from its own time zero.
types::Time child_duration(const types::Sequence& child) {
    types::Time longest{};
    for (const types::Track& t : child.tracks) {
        for (const auto& item : t.clips) {
            if (item.timeline_out() > longest) longest = item.timeline_out();
        }
    }
    return longest;
}

// Whether `target` can be reached from `start` through nested clips.
bool reaches(const types::ProjectState& project, const utils::Uuid& start, const utils::Uuid& target) {
    std::unordered_set<utils::Uuid> visited;
    std::vector<utils::Uuid> pending{start};
    while (!pending.empty()) {
        const utils::Uuid id = pending.back();
        pending.pop_back();
        if (id == target) return true;
        if (!visited.insert(id).second) continue;
        const types::Sequence* sequence = find_sequence(project, id);
        if (!sequence) continue;
        for (const types::Track& t : sequence->tracks) {
            for (const auto& item : t.clips) {
                if (const auto* nested = item.get_if<types::clip::NestedClip>()) pending.push_back(nested->sequence_ref);
            }
        }
    }
    return false;
}

}  // namespace

Result<std::vector<edit::EditCommand>> apply_add_nested_clip(types::ProjectState& project, std::size_t target,
                                                             const edit::AddNestedClip& command) {
    const types::Sequence& parent = project.sequences[target];
    if (command.sequence_ref == parent.id) return rejected("A sequence cannot contain itself");
    if (command.timeline_in.to_seconds() < 0.0) return rejected("Nested sequence cannot start before the timeline");
    if (clip_id_taken(project, command.clip_id)) return rejected("Nested clip id already exists");
    const types::Sequence* child = find_sequence(project, command.sequence_ref);
    if (!child) return rejected(fmt::format("Sequence {} was not found", command.sequence_ref.to_string()));
    const types::Time duration = child_duration(*child);
    if (duration.to_seconds() <= 0.0) return rejected("An empty sequence cannot be placed on the timeline");
    if (reaches(project, command.sequence_ref, parent.id)) {
        return rejected("Nested sequence would create a circular reference");
    }
    const types::Time timeline_out = command.timeline_in + duration;

    types::Track* track = nullptr;
    for (types::Track& t : project.sequences[target].tracks) {
        if (t.id == command.track_id) {
            track = &t;
            break;
        }
    }
    if (!track) return rejected(fmt::format("Track {} was not found", command.track_id.to_string()));
    if (track->track_type != types::TrackType::Video) return rejected("Nested sequences can only be placed on video tracks");
    if (track->is_locked) return rejected("track_locked: Cannot place a nested sequence on a locked track");
    const double in = command.timeline_in.to_seconds();
    const double out = timeline_out.to_seconds();
    for (const auto& item : track->clips) {
        if (in + kOverlapTolerance < item.timeline_out().to_seconds() &&
            out - kOverlapTolerance > item.timeline_in().to_seconds()) {
            return rejected("nested_sequence_overlap: Nested sequence would overlap an existing clip");
        }
    }

    types::clip::NestedClip clip;
    clip.id = command.clip_id;
    clip.track_id = command.track_id;
    clip.sequence_ref = command.sequence_ref;
    clip.timeline_in = command.timeline_in;
    clip.timeline_out = timeline_out;
    clip.opacity = types::Static<double>{1.0};
    track->clips.emplace_back(std::move(clip));
    state::editor::sort_clips(track->clips);

    std::vector<edit::EditCommand> inverse;
    inverse.emplace_back(std::in_place_type<edit::RemoveClips>, edit::RemoveClips{{command.clip_id}, false});
    return inverse;
}

}  // namespace tavik::commands::nest_clips
