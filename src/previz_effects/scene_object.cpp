#include "previz_effects/scene_object.hpp"

namespace tavik::previz_effects {

std::string scene_object_fault(const nlohmann::json& value, std::string_view name, bool with_source) {
    const std::string record = "struct " + std::string(name);
    if (!value.is_object()) return json::Error::invalid_type(json::detail::describe_node(value), record).message();
    const auto id = value.find("id");
    if (id == value.end()) return json::Error::missing_field("id").message();
    if (!id->is_string()) return json::Error::invalid_type(json::detail::describe_node(*id), "a string").message();
    if (with_source) {
        const auto source = value.find("source");
        if (source != value.end() && !source->is_null() && !source->is_string()) {
            return json::Error::invalid_type(json::detail::describe_node(*source), "a string").message();
        }
    }
    return {};
}

}  // namespace tavik::previz_effects
