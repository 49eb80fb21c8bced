#include "preview/descriptor/transition_time.hpp"

#include <optional>

#include "mlt_engine/flat_compiler/compiler_convert.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"

namespace tavik::preview::descriptor {

namespace {

bool in_window(const types::Time& cut, const std::optional<types::Transition>& transition, double time) {
    // A zero or negative duration is a cut, whatever its alignment says.
    if (!transition || !(transition->duration.to_seconds() > 0)) return false;
    const auto window = state::compiler_convert::transition_bounds_at_cut(cut, *transition);
    return window.start.to_seconds() <= time && time < window.end.to_seconds();
}

}  // namespace

bool time_in_transition_window(const types::Sequence& sequence, double time) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            if (in_window(clip->timeline_in, clip->transition_in, time) ||
                in_window(clip->timeline_out, clip->transition_out, time)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tavik::preview::descriptor
