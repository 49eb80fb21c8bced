#pragma once
// The JSON form of the parked project: camelCase keys in declaration order,
// every key written (null when absent); the array form of the five values
// is read too.

#include "commands/home_parked_project.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::home_parked_project::HomeParkedProject>
    : tavik::json::Record<tavik::home_parked_project::HomeParkedProject, "HomeParkedProject"> {
    using P = tavik::home_parked_project::HomeParkedProject;
    static constexpr auto fields = std::tuple{
        field<"name">(&P::name),
        field<"projectId">(&P::project_id).with_default(),
        field<"path">(&P::path).with_default(),
        field<"agentWorking">(&P::agent_working),
        field<"settled">(&P::settled).with_default(),
    };
};

// Compiled once, in home_parked_project_json.cpp.
TAVIK_JSON_EXTERN(tavik::home_parked_project::HomeParkedProject);
