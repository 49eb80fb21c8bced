#pragma once
// Where inside its clip one video effect is active, and the clock its
// controls run on: keyframe times of an effect with a range count from the
// range's start, and its controls last the range's length.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/effect_host_timing.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler {

struct EffectScope {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    friend bool operator==(const EffectScope&, const EffectScope&) = default;
};

struct EffectWindow {
    std::optional<EffectScope> scope;  // absent: the whole clip
    EffectHostTiming control_timing;   // the clip rate over the scope's (or clip's) length
    std::uint32_t start_frame = 0;     // the scope's start, 0 without one
};

// `label` is the effect context label, the context of a refused range.
std::expected<EffectWindow, MltCompileError> compile_effect_window(
    const std::optional<types::EffectTimeRange>& range, const EffectHostTiming& host, std::string_view label);

// Wraps every filter from `first_new` on into a windowed filter over the
// window's scope, keeping their order; nothing changes without a scope.
void scope_new_filters(std::vector<mlt::timeline::VideoFilterSpec>& filters, std::size_t first_new,
                       const EffectWindow& window);

}  // namespace tavik::mlt_engine::compiler
