#pragma once
// The scene limits kept as data rather than code: a fixed JSON text built
// into the program, read strictly by the scene check each time it reaches
// the effects, so the limit lives in one readable place.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene::checks {

struct SceneLimits {
    std::uint64_t max_effects = 0;  // the most emitters in a scene's "effects"
    friend bool operator==(const SceneLimits&, const SceneLimits&) = default;
};

// The built-in limits text: {"maxEffects": 64} on three lines (23 bytes).
std::string_view builtin_limits_text();

// The limits of `text`; EditRejected "invalid built-in scene limits: <the
// reader's error>" when it does not read.
Result<SceneLimits> read_limits(std::string_view text);

}  // namespace tavik::previz_scene::checks

template <>
struct tavik::json::Codec<tavik::previz_scene::checks::SceneLimits>
    : tavik::json::Record<tavik::previz_scene::checks::SceneLimits, "SceneLimits", tavik::json::strict> {
    using M = tavik::previz_scene::checks::SceneLimits;
    static constexpr auto fields = std::tuple{field<"maxEffects">(&M::max_effects)};
};

TAVIK_JSON_EXTERN(tavik::previz_scene::checks::SceneLimits);
