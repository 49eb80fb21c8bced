#include "previz_scene_checks/scene_limits.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::checks::SceneLimits);

namespace tavik::previz_scene::checks {

std::string_view builtin_limits_text() { return "{\n  \"maxEffects\": 64\n}\n"; }

Result<SceneLimits> read_limits(std::string_view text) {
    auto limits = json::from_text<SceneLimits>(text);
    if (!limits) {
        return std::unexpected(TavikError::edit_rejected("invalid built-in scene limits: " + limits.error().to_string()));
    }
    return *limits;
}

}  // namespace tavik::previz_scene::checks
