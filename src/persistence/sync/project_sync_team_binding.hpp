#pragma once
// The checks a team project's durable link (.tavik/meta.json) must pass
// before Project Sync binds it: it names this project as a team project of
// a team, the server realm and account it was bound with, and that realm is
// the one the client talks to. Every refusal is EditRejected
// "server-rebind-required: …", so activation reports it with that code.

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "bridge/sidecar/server_link.hpp"

namespace tavik::server {
struct AccountBearer;
}

namespace tavik::commands::project {

// The link's project id is `project_id`, its ownership "team" and it names
// a team by an id that is one plain path segment; else
// "server-rebind-required: Team workspace ownership is incomplete".
Result<void> validate_team_workspace_ownership(const bridge::sidecar::ServerLink& link, std::string_view project_id);

// The ownership above, then the realm and account the link was bound with
// (present, not blank), the realm equal to `expected_origin` byte for byte,
// and, while the link's bootstrap is "pending" and a bearer is given, the
// link's account equal to the bearer's.
Result<void> validate_team_workspace_binding(const bridge::sidecar::ServerLink& link, std::string_view project_id,
                                             std::string_view expected_origin,
                                             const server::AccountBearer* bearer);

// True for an absent value or one of white space only.
bool team_link_value_blank(const std::optional<std::string>& value);

}  // namespace tavik::commands::project
