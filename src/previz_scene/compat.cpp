#include "previz_scene/compat.hpp"

#include <string>

#include "previz_scene/scene.hpp"
#include "previz_scene_checks/validate.hpp"

namespace tavik::previz_scene::compat {

Result<void> check_write(const std::filesystem::path& path, std::string_view text) {
    if (path.filename() != "scene.json") return {};
    // Strict: a hand-written unknown or doubled key is refused here, where
    // the writer can still fix it, rather than kept silently.
    auto scene = json::from_text<Scene>(text);
    if (!scene) {
        return std::unexpected(
            TavikError::edit_rejected("scene.json does not match the scene schema: " + scene.error().to_string()));
    }
    return checks::validate(*scene);
}

}  // namespace tavik::previz_scene::compat
