#include "tavik-control/parameters.hpp"

#include <algorithm>
#include <vector>

namespace tavik::control {

std::optional<std::string> parameters(const nlohmann::json& schema) {
    if (!schema.is_object()) return std::nullopt;
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) return std::nullopt;
    std::vector<std::string> required;
    if (const auto listed = schema.find("required"); listed != schema.end() && listed->is_array()) {
        for (const auto& name : *listed) {
            if (name.is_string()) required.push_back(name.get<std::string>());
        }
    }
    std::vector<std::string> entries;
    for (const auto& name : required) entries.push_back(name + " (required)");
    // nlohmann keeps object keys in ascending byte order.
    for (const auto& [name, unused] : properties->items()) {
        (void)unused;
        if (std::find(required.begin(), required.end(), name) == required.end()) entries.push_back(name);
    }
    if (entries.empty()) return std::nullopt;
    std::string line;
    for (const auto& entry : entries) {
        if (!line.empty()) line += ", ";
        line += entry;
    }
    return line;
}

}  // namespace tavik::control
