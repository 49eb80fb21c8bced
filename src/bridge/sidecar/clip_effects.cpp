#include "bridge/sidecar/clip_effects.hpp"
#include "utils/json/value.hpp"

#include "types/project.hpp"

namespace tavik::bridge::sidecar::clip_effects {

namespace clip = types::clip;

void insert(ClipEffectMap& map, std::string key, std::span<const types::VideoEffect> video_effects,
            std::span<const types::AudioEffect> audio_effects) {
    if (video_effects.empty() && audio_effects.empty()) return;
    map.insert_or_assign(std::move(key),
                         ClipEffectMeta{{video_effects.begin(), video_effects.end()},
                                        {audio_effects.begin(), audio_effects.end()}});
}

ClipEffectMap extract(const types::ProjectState& project) {
    ClipEffectMap out;
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                if (const auto* media = item.get_if<clip::Clip>()) {
                    insert(out, media->id.to_string(), media->effects, media->audio_effects);
                    continue;
                }
                const std::vector<types::VideoEffect>* effects = nullptr;
                if (const auto* a = item.get_if<clip::AdjustmentLayerClip>()) effects = &a->effects;
                if (const auto* n = item.get_if<clip::NestedClip>()) effects = &n->effects;
                if (effects && !effects->empty()) {
                    out.insert_or_assign(item.id().to_string(), ClipEffectMeta{*effects, {}});
                }
            }
        }
    }
    return out;
}

void merge(types::ProjectState& project, const ClipEffectMap& clip_effects) {
    if (clip_effects.empty()) return;
    for (auto& sequence : project.sequences) {
        for (auto& track : sequence.tracks) {
            for (auto& item : track.clips) {
                const auto it = clip_effects.find(item.id().to_string());
                if (it == clip_effects.end()) continue;
                const ClipEffectMeta& e = it->second;
                if (auto* media = item.get_if<clip::Clip>()) {
                    media->effects = e.video_effects;
                    media->audio_effects = e.audio_effects;
                } else if (auto* a = item.get_if<clip::AdjustmentLayerClip>()) {
                    a->effects = e.video_effects;
                } else if (auto* n = item.get_if<clip::NestedClip>()) {
                    n->effects = e.video_effects;
                }
            }
        }
    }
}

}  // namespace tavik::bridge::sidecar::clip_effects

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::bridge::sidecar::ClipEffectMeta);
