#pragma once
// The cached link of a window's project to its project on the product
// server; absent until the project is linked.

#include <string>

namespace tavik::commands::project {

struct ServerProjectLink {
    std::string server_project_id;
    friend bool operator==(const ServerProjectLink&, const ServerProjectLink&) = default;
};

}  // namespace tavik::commands::project
