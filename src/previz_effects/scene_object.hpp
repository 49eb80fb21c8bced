#pragma once
// A scene element whose record is not built yet (particle effects, lights):
// kept as the JSON object it was read as, checked only for its string "id"
// (and an effect's optional string "source", the element it follows), and
// written back unchanged.

#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::previz_effects {

struct SceneObject {
    nlohmann::json value = nlohmann::json::object();

    const std::string& id() const { return value.at("id").get_ref<const std::string&>(); }
    friend bool operator==(const SceneObject&, const SceneObject&) = default;
};

// Why `value` cannot be such an element, or empty. `name` is the record's
// name for messages ("Effect", "Light").
std::string scene_object_fault(const nlohmann::json& value, std::string_view name, bool with_source);

}  // namespace tavik::previz_effects
