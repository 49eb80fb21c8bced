// The codecs of "project_windows/project_window_launch.hpp", compiled once for the whole program.

#include "project_windows/project_window_launch.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_windows::NewTeamProjectLaunch);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_windows::NewProjectLaunch);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_windows::ProjectWindowLaunch);
