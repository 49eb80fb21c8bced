#pragma once
// The cached link of a window's project to its project on the product
// server; absent until the project is linked. A reader trusts it only when
// its project, entry path, server and account all match what it needs, so a
// link of another project or account is ignored rather than removed.

#include <filesystem>
#include <optional>
#include <string>

#include "types/project_model/ids.hpp"

namespace tavik::commands::project {

struct ServerProjectLink {
    std::string server_project_id;
    std::string server_origin;
    // None for a project that was never saved.
    std::optional<std::filesystem::path> entry_path;
    // None for the links of team projects.
    std::optional<std::string> account_id;
    types::project_model::ProjectId project_id;

    friend bool operator==(const ServerProjectLink&, const ServerProjectLink&) = default;
};

}  // namespace tavik::commands::project
