#pragma once
// Which effects of a clip show at a clip time, and how a transition between
// two neighbouring media clips shows at a timeline time: its compositor code
// (0 is a plain crossfade), its progress, and how far each clip's clip time
// may run before its media ends.
//
//   if (auto w = transition_window(a, b, t)) … w->code, w->progress …

#include <cstdint>
#include <optional>
#include <vector>

#include "types/transition.hpp"
#include "types/video_effect.hpp"

namespace tavik::types::clip {
struct Clip;
}

namespace tavik::preview::descriptor {

// The enabled effects whose range (if any) holds `clip_time`, in order, with
// parameters resolved there and no animations. The colour and framing kinds
// that the render applies elsewhere are never kept.
std::vector<types::VideoEffect> resolve_active_effects(const std::vector<types::VideoEffect>& effects,
                                                       double clip_time);

// The compositor code of a transition, or nothing for a kind shown as a cut.
std::optional<std::uint32_t> transition_code(const types::Transition& transition);

struct TransitionWindow {
    std::uint32_t code = 0;
    double progress = 0;  // 0..1
};

// The transition between `outgoing` and the next item `incoming` when it
// covers timeline time `t`: A's outgoing transition, else B's incoming one,
// only when B starts within the transition before A's end.
std::optional<TransitionWindow> transition_window(const types::clip::Clip& outgoing,
                                                  const types::clip::Clip& incoming, double t);

// The media length a clip can show: the item's duration when above 0, else
// the clip's source out.
double media_duration_secs(const types::clip::Clip& clip, double item_duration);

// A clip time kept within what the clip's media can show at constant speed
// (the static speed or the first speed key).
double clamped_transition_offset(const types::clip::Clip& clip, double media_duration, double t, double fps);

// The same with a speed ramp mapped back through its inverse.
double transition_source_offset_secs(const types::clip::Clip& clip, double media_duration, double t, double fps);

}  // namespace tavik::preview::descriptor
