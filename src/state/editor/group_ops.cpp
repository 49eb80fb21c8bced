#include "state/editor/group_ops.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor {

namespace {

namespace edit = commands::edit;
using types::clip::ClipItem;

// The ids of the clips in `group`, in track order and clip order.
std::vector<utils::Uuid> members(const types::Sequence& sequence, const utils::Uuid& group) {
    std::vector<utils::Uuid> out;
    for (const auto& track : sequence.tracks) {
        for (const auto& clip : track.clips) {
            if (clip.group_id() == group) out.push_back(clip.id());
        }
    }
    return out;
}

// The command that puts `group` back on `ids`. `GroupClips` asks for two
// ids; a group of one clip names its clip twice.
edit::GroupClips regroup(std::vector<utils::Uuid> ids, const utils::Uuid& group) {
    if (ids.size() == 1) ids.push_back(ids.front());
    return edit::GroupClips{std::move(ids), group};
}

EditOutcome group_clips(types::Sequence& sequence, const edit::GroupClips& cmd) {
    if (cmd.clip_ids.size() < 2) return rejected("Grouping requires at least 2 clips");
    std::vector<ClipPosition> clips;
    clips.reserve(cmd.clip_ids.size());
    for (const auto& id : cmd.clip_ids) {
        const auto at = find_clip(sequence, id);
        if (!at) return rejected(clip_not_found(id));
        clips.push_back(*at);
    }
    const utils::Uuid group = cmd.group_id ? *cmd.group_id : utils::Uuid::v4();

    // Ungrouping the new group undoes the command when no clip was in a
    // group before. Groups the clips leave (and the clips already carrying
    // the new id) are written down whole first, so the undo regroups them.
    std::vector<std::pair<utils::Uuid, std::vector<utils::Uuid>>> earlier;
    const auto note = [&](const utils::Uuid& g) {
        const bool known = std::any_of(earlier.begin(), earlier.end(), [&](const auto& e) { return e.first == g; });
        if (known) return;
        auto ids = members(sequence, g);
        if (!ids.empty()) earlier.emplace_back(g, std::move(ids));
    };
    for (const auto& at : clips) {
        if (const auto& g = sequence.tracks[at.track].clips[at.clip].group_id()) note(*g);
    }
    note(group);

    for (const auto& at : clips) {
        sequence.tracks[at.track].clips[at.clip].visit([&](auto& record) { record.group_id = group; });
    }

    InverseList inverse;
    inverse.emplace_back(edit::UngroupClips{group});
    for (auto& [g, ids] : earlier) inverse.emplace_back(regroup(std::move(ids), g));
    return inverse;
}

EditOutcome ungroup_clips(types::Sequence& sequence, const edit::UngroupClips& cmd) {
    std::vector<utils::Uuid> ids;
    for (auto& track : sequence.tracks) {
        for (auto& clip : track.clips) {
            if (clip.group_id() != cmd.group_id) continue;
            ids.push_back(clip.id());
            clip.visit([](auto& record) { record.group_id.reset(); });
        }
    }
    if (ids.empty()) return rejected("No clips found with group_id: " + cmd.group_id.to_string());
    InverseList inverse;
    inverse.emplace_back(regroup(std::move(ids), cmd.group_id));
    return inverse;
}

}  // namespace

EditOutcome dispatch_grouping(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::GroupClips>(&command)) return group_clips(sequence, *c);
    if (const auto* c = std::get_if<edit::UngroupClips>(&command)) return ungroup_clips(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_grouping"));
}

}  // namespace tavik::state::editor
