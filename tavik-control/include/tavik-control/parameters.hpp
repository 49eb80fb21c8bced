#pragma once
// A tool's parameters as one line, from its JSON input schema: the required
// names first (in the schema's order, marked " (required)"), then the rest in
// ascending order. Nothing when the schema declares no parameters.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::control {

std::optional<std::string> parameters(const nlohmann::json& schema);

}  // namespace tavik::control
