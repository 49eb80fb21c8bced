#pragma once
// One video effect on a clip: its identity, switch, kind and parameters, an
// optional window of the clip, and keyframed parameters by name.
//
//   auto blur = VideoEffect::new_default("GaussianBlur");   // radius 25, on
//   json::to_text(*blur);
//   // {"id":"…","enabled":true,"params":{"effect_type":"GaussianBlur","radius":25.0}}
//
// `range` and `animations` are written only when present / not empty. The
// animation map is ordered by name, so equal effects always write equal
// bytes and give equal content hashes.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "types/animation.hpp"
#include "types/time.hpp"
#include "types/video_effect_kinds.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

// A window of the clip, clip-relative, end excluded. Nothing checks that the
// end follows the start; the editor and the render compiler do.
struct EffectTimeRange {
    Time start;
    Time end;
    friend bool operator==(const EffectTimeRange&, const EffectTimeRange&) = default;
};

struct VideoEffect {
    utils::Uuid id;
    bool enabled = true;
    VideoEffectParams params;
    std::optional<EffectTimeRange> range;  // absent: the whole clip
    AnimationMap animations;               // keyed by the kind's JSON field name

    // A switched-on effect of the named kind with a fresh random id, no
    // window and no animations; nothing when the name is no kind's.
    static std::optional<VideoEffect> new_default(std::string_view kind_name);

    friend bool operator==(const VideoEffect&, const VideoEffect&) = default;
};

std::string to_debug_string(const EffectTimeRange& r);
std::string to_debug_string(const VideoEffect& e);
std::ostream& operator<<(std::ostream& os, const VideoEffectParams& p);
std::ostream& operator<<(std::ostream& os, const VideoEffect& e);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::EffectTimeRange> : Record<types::EffectTimeRange, "EffectTimeRange"> {
    using R = types::EffectTimeRange;
    static constexpr auto fields = std::tuple{field<"start">(&R::start), field<"end">(&R::end)};
};

template <>
struct Codec<types::VideoEffect> : Record<types::VideoEffect, "VideoEffect"> {
    using E = types::VideoEffect;
    static bool no_animations(const types::AnimationMap& m) { return m.empty(); }
    static constexpr auto fields = std::tuple{
        field<"id">(&E::id),
        field<"enabled">(&E::enabled),
        field<"params">(&E::params),
        field<"range">(&E::range).with_default().skip_if_absent(),
        field<"animations">(&E::animations).with_default().skip_if(&no_animations),
    };
};

}  // namespace tavik::json

// Compiled once, in video_effect.cpp.
TAVIK_JSON_EXTERN(tavik::types::EffectTimeRange);
TAVIK_JSON_EXTERN(tavik::types::VideoEffect);
