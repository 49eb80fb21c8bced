#pragma once
// The complete video and audio effect lists of a clip, kept in the sidecar's
// `clip_effects` map under the clip's id text: the timeline text carries
// effects only as far as its language can express them.

#include <map>
#include <span>
#include <string>
#include <vector>

#include "types/audio_effect.hpp"
#include "types/video_effect.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::bridge::sidecar {

struct ClipEffectMeta {
    std::vector<types::VideoEffect> video_effects;
    std::vector<types::AudioEffect> audio_effects;

    friend bool operator==(const ClipEffectMeta&, const ClipEffectMeta&) = default;
};

using ClipEffectMap = std::map<std::string, ClipEffectMeta>;

namespace clip_effects {

// Stores copies of both lists under `key`, replacing an earlier entry; two
// empty lists store nothing.
void insert(ClipEffectMap& map, std::string key, std::span<const types::VideoEffect> video_effects,
            std::span<const types::AudioEffect> audio_effects);

// Media clips with any effect; adjustment and nested clips with video
// effects (their audio list stays empty). Text, caption and colour-matte
// clips never get an entry.
ClipEffectMap extract(const types::ProjectState& project);

// Replaces whole lists of the clips with an entry (exact id text): both
// lists of a media clip, the video list of an adjustment or nested clip.
// Entries under other kinds of clips change nothing.
void merge(types::ProjectState& project, const ClipEffectMap& clip_effects);

}  // namespace clip_effects

}  // namespace tavik::bridge::sidecar

namespace tavik::bridge::sidecar::detail {
template <class T>
bool empty_list(const std::vector<T>& v) {
    return v.empty();
}
}  // namespace tavik::bridge::sidecar::detail

// Each list is written only when not empty and reads as empty when missing;
// null is refused for both.
template <>
struct tavik::json::Codec<tavik::bridge::sidecar::ClipEffectMeta>
    : tavik::json::Record<tavik::bridge::sidecar::ClipEffectMeta, "ClipEffectMeta"> {
    using M = tavik::bridge::sidecar::ClipEffectMeta;
    static constexpr auto fields = std::tuple{
        field<"video_effects">(&M::video_effects)
            .with_default()
            .skip_if(&tavik::bridge::sidecar::detail::empty_list<tavik::types::VideoEffect>),
        field<"audio_effects">(&M::audio_effects)
            .with_default()
            .skip_if(&tavik::bridge::sidecar::detail::empty_list<tavik::types::AudioEffect>),
    };
};

// Compiled once, in clip_effects.cpp.
TAVIK_JSON_EXTERN(tavik::bridge::sidecar::ClipEffectMeta);
