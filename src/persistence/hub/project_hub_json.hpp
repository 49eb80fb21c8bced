#pragma once
// The JSON form of a hub node: every key always written, in this order.

#include "commands/project_hub.hpp"
#include "utils/json/json.hpp"

namespace tavik::json {

template <>
struct Codec<commands::project_hub::HubNode> : Record<commands::project_hub::HubNode, "HubNode"> {
    using N = commands::project_hub::HubNode;
    static constexpr auto fields = std::tuple{
        field<"rel_path">(&N::rel_path), field<"name">(&N::name),
        field<"kind">(&N::kind),         field<"size">(&N::size),
        field<"modified">(&N::modified), field<"abs_path">(&N::abs_path),
        field<"children">(&N::children),
    };
};

}  // namespace tavik::json

// Compiled once, in project_hub_json.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_hub::HubNode);
