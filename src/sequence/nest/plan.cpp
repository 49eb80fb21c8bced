#include "sequence/nest/plan.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "sequence/nest/clip_clone.hpp"
#include "state/editor/sequence_ops.hpp"
#include "utils/text.hpp"

namespace tavik::commands::nest_clips::plan {

namespace {

constexpr std::string_view kOutputGroup = "nested-output-group";

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

}  // namespace

Result<NestResult> build_nested_sequence(const types::Sequence& parent, const std::vector<utils::Uuid>& clip_ids,
                                         std::string_view name) {
    return build_nested_sequence_with_id(parent, clip_ids, name, utils::Uuid::v4());
}

types::clip::NestedClip nested_clip(const utils::Uuid& track_id, const utils::Uuid& child_id,
                                    const types::Time& start, const types::Time& end,
                                    const std::optional<utils::Uuid>& group_id) {
    types::clip::NestedClip clip;
    clip.id = derived_id(child_id, track_id);
    clip.track_id = track_id;
    clip.sequence_ref = child_id;
    clip.timeline_in = start;
    clip.timeline_out = end;
    clip.group_id = group_id;
    clip.opacity = types::Static<double>{1.0};
    return clip;
}

Result<NestResult> build_nested_sequence_with_id(const types::Sequence& parent,
                                                 const std::vector<utils::Uuid>& clip_ids, std::string_view name,
                                                 const utils::Uuid& child_id) {
    const std::string_view trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty()) return rejected("Nested sequence name cannot be empty");

    const std::unordered_set<utils::Uuid> selection(clip_ids.begin(), clip_ids.end());
    if (selection.size() < clip_ids.size()) return rejected("NestClips contains duplicate clip IDs");

    std::unordered_set<utils::Uuid> found;
    for (const types::Track& track : parent.tracks) {
        for (const auto& item : track.clips) {
            if (selection.contains(item.id())) found.insert(item.id());
        }
    }
    // The first missing id in selection order, so the message is stable.
    for (const utils::Uuid& id : clip_ids) {
        if (!found.contains(id)) return rejected(fmt::format("Clip not found: {}", id.to_string()));
    }

    std::vector<SelectedTrack> selected;
    for (std::size_t t = 0; t < parent.tracks.size(); ++t) {
        const types::Track& track = parent.tracks[t];
        SelectedTrack entry{t, {}};
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            if (selection.contains(track.clips[c].id())) entry.clip_indices.push_back(c);
        }
        if (entry.clip_indices.empty()) continue;
        if (track.is_locked) return rejected(fmt::format("track_locked: Cannot nest clips on locked track {}", track.name));
        selected.push_back(std::move(entry));
    }
    if (selected.empty()) return rejected("NestClips requires at least one clip");

    const auto [start, end] = selection_range(parent, selected);

    NestResult plan;
    plan.sequence.id = child_id;
    plan.sequence.name = std::string(trimmed);
    plan.sequence.width = parent.width;
    plan.sequence.height = parent.height;
    plan.sequence.fps = parent.fps;
    plan.sequence.sample_rate = parent.sample_rate;
    plan.sequence.pixel_aspect_ratio = parent.pixel_aspect_ratio;
    plan.sequence.field_order = parent.field_order;
    plan.sequence.audio_time_units = parent.audio_time_units;
    plan.sequence.color = parent.color;
    plan.sequence.master_volume = 1.0;
    plan.sequence.version = 0;
    plan.sequence.tracks.reserve(selected.size());
    for (const SelectedTrack& entry : selected) {
        plan.sequence.tracks.push_back(clip_clone::child_track(parent, entry, selection, start, child_id));
    }

    // The first selected track that is not audio, then the first audio one.
    std::vector<std::size_t> receiving;
    const auto is_audio = [&](const SelectedTrack& s) {
        return parent.tracks[s.track_index].track_type == types::TrackType::Audio;
    };
    if (auto it = std::find_if(selected.begin(), selected.end(), [&](const auto& s) { return !is_audio(s); });
        it != selected.end()) {
        receiving.push_back(it->track_index);
    }
    if (auto it = std::find_if(selected.begin(), selected.end(), is_audio); it != selected.end()) {
        receiving.push_back(it->track_index);
    }

    for (std::size_t t : receiving) {
        const types::Track& track = parent.tracks[t];
        for (const auto& item : track.clips) {
            if (selection.contains(item.id())) continue;
            if (compare_exact(item.timeline_in(), end) < 0 && compare_exact(item.timeline_out(), start) > 0) {
                return rejected(
                    fmt::format("nest_overlap: Nested clip would overlap an unselected clip on track {}", track.name));
            }
        }
    }

    std::optional<utils::Uuid> group;
    if (receiving.size() == 2) group = utils::Uuid::v5(child_id, kOutputGroup);
    for (std::size_t t : receiving) {
        plan.nested_clips.push_back(nested_clip(parent.tracks[t].id, child_id, start, end, group));
        plan.nested_clip_ids.push_back(plan.nested_clips.back().id);
    }

    for (const SelectedTrack& entry : selected) {
        for (std::size_t c : entry.clip_indices) plan.removals.emplace_back(entry.track_index, c);
    }
    std::sort(plan.removals.begin(), plan.removals.end(), std::greater<>());
    return plan;
}

void apply_nest_result(types::Sequence& parent, const NestResult& plan) {
    for (const auto& [t, c] : plan.removals) {
        auto& clips = parent.tracks[t].clips;
        clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(c));
    }
    for (const types::clip::NestedClip& clip : plan.nested_clips) {
        const auto track = std::find_if(parent.tracks.begin(), parent.tracks.end(),
                                        [&](const types::Track& t) { return t.id == clip.track_id; });
        if (track == parent.tracks.end()) continue;
        track->clips.emplace_back(clip);
        state::editor::sort_clips(track->clips);
    }
}

}  // namespace tavik::commands::nest_clips::plan
