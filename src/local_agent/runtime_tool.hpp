#pragma once
// One tool offered to a local agent for a turn, as the server lists it.

#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_agent {

struct LocalRuntimeTool {
    std::string name;
    std::string description;
    nlohmann::json input_schema;
    std::string executor;

    friend bool operator==(const LocalRuntimeTool&, const LocalRuntimeTool&) = default;
};

}  // namespace tavik::local_agent

namespace tavik::json {

template <>
struct Codec<local_agent::LocalRuntimeTool> : Record<local_agent::LocalRuntimeTool, "LocalRuntimeTool"> {
    using T = local_agent::LocalRuntimeTool;
    static constexpr auto fields = std::tuple{field<"name">(&T::name), field<"description">(&T::description),
                                              field<"input_schema">(&T::input_schema),
                                              field<"executor">(&T::executor)};
};

}  // namespace tavik::json

// Compiled once, in runtime_tool.cpp.
TAVIK_JSON_EXTERN(tavik::local_agent::LocalRuntimeTool);
