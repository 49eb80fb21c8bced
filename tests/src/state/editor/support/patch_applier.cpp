#include "src/state/editor/support/patch_applier.hpp"

#include <stdexcept>
#include <unordered_map>

namespace tavik::test::editor {

namespace {

types::Track* track_by_id(types::Sequence& s, const utils::Uuid& id) {
    for (auto& t : s.tracks) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace

types::Sequence apply_tracks_delta(types::Sequence old, const commands::sequence::SequenceTracksDelta& delta) {
    if (old.id != delta.sequence_id) throw std::invalid_argument("delta of another sequence");
    if (old.version != delta.base_revision) throw std::invalid_argument("delta of another revision");
    for (const auto& whole : delta.tracks) {
        if (auto* t = track_by_id(old, whole.id)) {
            *t = whole;
        } else {
            old.tracks.push_back(whole);
        }
    }
    for (const auto& patch : delta.track_patches) {
        auto* t = track_by_id(old, patch.track.id);
        if (t == nullptr) throw std::invalid_argument("patch of a track the page does not have");
        auto clips = std::move(t->clips);
        *t = patch.track;
        for (const auto& clip : patch.clips) {
            bool replaced = false;
            for (auto& c : clips) {
                if (c.id() == clip.id()) {
                    c = clip;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) clips.push_back(clip);
        }
        if (patch.order) {
            std::unordered_map<utils::Uuid, types::clip::ClipItem*> by_id;
            for (auto& c : clips) by_id.emplace(c.id(), &c);
            std::vector<types::clip::ClipItem> ordered;
            for (const auto& id : *patch.order) {
                const auto it = by_id.find(id);
                if (it == by_id.end()) throw std::invalid_argument("order names a clip the page does not have");
                ordered.push_back(std::move(*it->second));
            }
            clips = std::move(ordered);
        }
        t->clips = std::move(clips);
    }
    old.version = delta.revision;
    return old;
}

}  // namespace tavik::test::editor
