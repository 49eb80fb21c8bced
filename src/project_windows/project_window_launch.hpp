#pragma once
// The launch of a project window as the new window's page takes it: which
// project to open (or create) and how to show it. Every key is always
// written, absent values as null, in declaration order.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_windows {

struct NewTeamProjectLaunch {
    std::string team_id;
    std::string project_id;
};

struct NewProjectLaunch {
    std::string name;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::optional<std::string> parent_path;
    std::optional<NewTeamProjectLaunch> team;
    bool sync = false;
};

struct ProjectWindowLaunch {
    std::optional<std::string> project_id;
    std::optional<std::string> path;
    std::optional<NewProjectLaunch> new_project;
    std::optional<std::string> workspace;
    bool chat_expanded = false;
    nlohmann::json hub_destination;  // any JSON value, null when none
};

}  // namespace tavik::commands::project_windows

template <>
struct tavik::json::Codec<tavik::commands::project_windows::NewTeamProjectLaunch>
    : tavik::json::Record<tavik::commands::project_windows::NewTeamProjectLaunch,
                          "NewTeamProjectLaunch"> {
    using T = tavik::commands::project_windows::NewTeamProjectLaunch;
    static constexpr auto fields = std::tuple{
        field<"teamId">(&T::team_id),
        field<"projectId">(&T::project_id),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_windows::NewProjectLaunch>
    : tavik::json::Record<tavik::commands::project_windows::NewProjectLaunch, "NewProjectLaunch"> {
    using T = tavik::commands::project_windows::NewProjectLaunch;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name),
        field<"width">(&T::width).with_default(),
        field<"height">(&T::height).with_default(),
        field<"fps">(&T::fps).with_default(),
        field<"parentPath">(&T::parent_path).with_default(),
        field<"team">(&T::team).with_default(),
        field<"sync">(&T::sync).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_windows::ProjectWindowLaunch>
    : tavik::json::Record<tavik::commands::project_windows::ProjectWindowLaunch,
                          "ProjectWindowLaunch"> {
    using T = tavik::commands::project_windows::ProjectWindowLaunch;
    static constexpr auto fields = std::tuple{
        field<"projectId">(&T::project_id).with_default(),
        field<"path">(&T::path).with_default(),
        field<"newProject">(&T::new_project).with_default(),
        field<"workspace">(&T::workspace).with_default(),
        field<"chatExpanded">(&T::chat_expanded).with_default(),
        field<"hubDestination">(&T::hub_destination).with_default(),
    };
};

// Compiled once, in project_window_launch.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_windows::NewTeamProjectLaunch);
TAVIK_JSON_EXTERN(tavik::commands::project_windows::NewProjectLaunch);
TAVIK_JSON_EXTERN(tavik::commands::project_windows::ProjectWindowLaunch);
