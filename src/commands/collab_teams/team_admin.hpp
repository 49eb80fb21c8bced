#pragma once
// The page's team administration commands (teams, members, invitations,
// roles, team projects) and its commands of a team's provider keys,
// render-farm keys and pipelines: each turns its arguments into one request
// under /v0/teams through the team call and answers the server's JSON
// unchanged (an empty answer as null) or the failure's text. A team
// project's grants and reviews are bound with the shared-project commands
// (commands/collab/shared_project_commands).

#include <array>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::collab_teams {

// What a forwarder sends as its request body.
enum class AdminBody {
    none,   // no body at all (not a JSON null)
    given,  // the `body` argument, whatever its shape
};

// One forwarder: the route's "{}" holes are filled, in order, by the
// arguments named in `ids`, each as one percent-encoded segment.
struct AdminRoute {
    std::string_view command;
    std::string_view method;
    std::string_view route;
    std::array<std::string_view, 3> ids{};
    std::size_t id_count = 0;
    AdminBody body = AdminBody::none;
};

// Every forwarder with a fixed method and body rule (the pipeline mark
// makes its body and is bound apart).
std::span<const AdminRoute> admin_routes();

Result<void> register_admin_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab_teams
