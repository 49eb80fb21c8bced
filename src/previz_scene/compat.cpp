#include "previz_scene/compat.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::previz_scene::compat {

namespace {

TavikError schema_mismatch(const std::string& why) {
    return TavikError::edit_rejected("scene.json does not match the scene schema: " + why);
}

}  // namespace

Result<void> check_write(const std::filesystem::path& path, std::string_view text) {
    if (path.filename() != "scene.json") return {};
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(schema_mismatch(value.error().to_string()));
    if (!value->is_object()) {
        return std::unexpected(schema_mismatch(std::string("invalid type: ") + value->type_name() +
                                               ", expected a scene object"));
    }
    return {};
}

}  // namespace tavik::previz_scene::compat
