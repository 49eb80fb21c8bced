#include "agent/tools/focus.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "sequence/helpers.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::focus::EditorFocus);

namespace tavik::commands::agent_tools::focus {

namespace {

TavikError focus_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

void sort_by_start(std::vector<const types::clip::Clip*>& clips) {
    std::stable_sort(clips.begin(), clips.end(), [](const types::clip::Clip* a, const types::clip::Clip* b) {
        return a->timeline_in.to_seconds() < b->timeline_in.to_seconds();
    });
}

}  // namespace

Result<const types::Sequence*> active_sequence(const types::ProjectState& project) {
    auto index = commands::sequence::active_sequence_index(project);
    if (!index) return std::unexpected(std::move(index.error()));
    return &project.sequences[*index];
}

const types::clip::Clip* find_media_clip(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip != nullptr && clip->id == id) return clip;
        }
    }
    return nullptr;
}

std::vector<const types::clip::Clip*> media_clips_in_order(const types::Sequence& sequence) {
    std::vector<const types::clip::Clip*> clips;
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            if (const auto* clip = item.get_if<types::clip::Clip>()) clips.push_back(clip);
        }
    }
    sort_by_start(clips);
    return clips;
}

std::vector<const types::clip::Clip*> clips_at(const types::Sequence& sequence, double seconds) {
    std::vector<const types::clip::Clip*> under;
    for (const auto* clip : media_clips_in_order(sequence)) {
        if (clip->timeline_in.to_seconds() <= seconds && seconds < clip->timeline_out.to_seconds()) {
            under.push_back(clip);
        }
    }
    return under;
}

Result<std::vector<utils::Uuid>> parse_ids(const std::vector<std::string>& ids) {
    std::vector<utils::Uuid> parsed;
    parsed.reserve(ids.size());
    for (const auto& text : ids) {
        auto id = utils::Uuid::parse(text);
        if (!id) return std::unexpected(focus_rejected("invalid clip_id: " + text));
        parsed.push_back(*id);
    }
    return parsed;
}

Result<std::vector<const types::clip::Clip*>> resolve_target_clips(const types::Sequence& sequence,
                                                             const std::vector<std::string>& clip_ids,
                                                             const EditorFocus& focus) {
    const std::vector<std::string>* named = !clip_ids.empty()                  ? &clip_ids
                                            : !focus.selected_clip_ids.empty() ? &focus.selected_clip_ids
                                                                               : nullptr;
    if (named == nullptr) {
        if (!focus.playhead_sec) {
            return std::unexpected(focus_rejected(
                "no target: pass clip_ids, or ask the user to select clips or park the playhead on one"));
        }
        auto under = clips_at(sequence, *focus.playhead_sec);
        if (under.empty()) {
            return std::unexpected(focus_rejected(fmt::format(
                "no clip under the playhead at {:.3f}s; pass clip_ids or select clips", *focus.playhead_sec)));
        }
        return under;
    }
    auto ids = parse_ids(*named);
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::vector<const types::clip::Clip*> found;
    found.reserve(ids->size());
    for (const auto& id : *ids) {
        const auto* clip = find_media_clip(sequence, id);
        if (clip == nullptr) {
            return std::unexpected(focus_rejected("media clip " + id.to_string() + " not found on the active sequence"));
        }
        found.push_back(clip);
    }
    sort_by_start(found);
    return found;
}

}  // namespace tavik::commands::agent_tools::focus
