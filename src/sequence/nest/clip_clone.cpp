#include "sequence/nest/clip_clone.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "state/editor/sequence_ops.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::commands::nest_clips {

int compare_exact(const types::Time& a, const types::Time& b) {
    using utils::exact_fraction::Int128;
    const Int128 left = static_cast<Int128>(a.num) * static_cast<Int128>(b.den);
    const Int128 right = static_cast<Int128>(b.num) * static_cast<Int128>(a.den);
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::pair<types::Time, types::Time> selection_range(const types::Sequence& parent,
                                                    const std::vector<SelectedTrack>& selected) {
    const auto& first = parent.tracks[selected.front().track_index].clips[selected.front().clip_indices.front()];
    types::Time start = first.timeline_in();
    types::Time end = first.timeline_out();
    for (const SelectedTrack& track : selected) {
        for (std::size_t index : track.clip_indices) {
            const auto& item = parent.tracks[track.track_index].clips[index];
            if (compare_exact(item.timeline_in(), start) < 0) start = item.timeline_in();
            if (compare_exact(item.timeline_out(), end) > 0) end = item.timeline_out();
        }
    }
    return {start, end};
}

utils::Uuid derived_id(const utils::Uuid& name_space, const utils::Uuid& id) {
    const auto& bytes = id.bytes();
    return utils::Uuid::v5(name_space,
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tavik::commands::nest_clips

namespace tavik::commands::nest_clips::clip_clone {

std::unordered_set<utils::Uuid> incomplete_groups(const types::Sequence& parent,
                                                  const std::unordered_set<utils::Uuid>& selected_ids) {
    std::unordered_set<utils::Uuid> incomplete;
    for (const types::Track& track : parent.tracks) {
        for (const auto& item : track.clips) {
            const auto& group = item.group_id();
            if (group && !selected_ids.contains(item.id())) incomplete.insert(*group);
        }
    }
    return incomplete;
}

types::clip::ClipItem clone_child_clip(const types::clip::ClipItem& item, std::size_t index,
                                       const types::Track& parent_track, const ChildClipContext& context) {
    types::clip::ClipItem copy = item;
    copy.set_timeline_in(item.timeline_in() - context.selection_start);
    copy.set_timeline_out(item.timeline_out() - context.selection_start);
    const bool previous_selected = index > 0 && context.selected_indices.contains(index - 1);
    const bool next_selected = index + 1 < parent_track.clips.size() && context.selected_indices.contains(index + 1);
    copy.visit([&](auto& record) {
        using R = std::decay_t<decltype(record)>;
        record.track_id = context.child_track_id;
        if (record.group_id && context.incomplete_groups.contains(*record.group_id)) record.group_id.reset();
        if constexpr (std::is_same_v<R, types::clip::Clip>) {
            if (record.linked_clip_id && !context.selected_ids.contains(*record.linked_clip_id)) {
                record.linked_clip_id.reset();
                record.is_linked = false;
            }
            if (!previous_selected) {
                record.transition_in.reset();
                record.audio_crossfade_in.reset();
            }
            if (!next_selected) {
                record.transition_out.reset();
                record.audio_crossfade_out.reset();
            }
        }
    });
    return copy;
}

types::Track child_track(const types::Sequence& parent, const SelectedTrack& selected,
                         const std::unordered_set<utils::Uuid>& selected_ids,
                         const types::Time& selection_start, const utils::Uuid& child_sequence_id) {
    const types::Track& parent_track = parent.tracks[selected.track_index];
    // Every setting of the parent track; its clips are replaced below.
    types::Track track = parent_track;
    track.id = derived_id(child_sequence_id, parent_track.id);
    track.clips.clear();

    const std::unordered_set<utils::Uuid> incomplete = incomplete_groups(parent, selected_ids);
    const std::set<std::size_t> indices(selected.clip_indices.begin(), selected.clip_indices.end());
    const ChildClipContext context{selected_ids, indices, incomplete, track.id, selection_start};
    track.clips.reserve(selected.clip_indices.size());
    for (std::size_t index : selected.clip_indices) {
        track.clips.push_back(clone_child_clip(parent_track.clips[index], index, parent_track, context));
    }
    state::editor::sort_clips(track.clips);
    return track;
}

}  // namespace tavik::commands::nest_clips::clip_clone
