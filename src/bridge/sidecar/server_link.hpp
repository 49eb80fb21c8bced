#pragma once
// The link of a local project to its project on the product server, as the
// sidecar and the workspace's meta.json keep it under `server`. The record
// stores the texts it is given; what they mean for ownership and sync is
// decided by the code that links and syncs projects.

#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::bridge::sidecar {

struct ServerLink {
    std::string project_id;
    std::optional<std::string> last_synced_at;
    std::optional<std::string> ownership_kind;  // "personal" or "team"
    std::optional<std::string> team_id;
    std::optional<std::string> server_origin;
    std::optional<std::string> account_id;
    std::optional<std::string> bootstrap_state;

    friend bool operator==(const ServerLink&, const ServerLink&) = default;
};

}  // namespace tavik::bridge::sidecar

// `project_id` is a required text; `last_synced_at` is written as null when
// absent, the other five only when set. The generic-value form is
// json::to_value of the record (keys sorted, the same omissions).
template <>
struct tavik::json::Codec<tavik::bridge::sidecar::ServerLink>
    : tavik::json::Record<tavik::bridge::sidecar::ServerLink, "ServerLink"> {
    using L = tavik::bridge::sidecar::ServerLink;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&L::project_id),
        field<"last_synced_at">(&L::last_synced_at),
        field<"ownership_kind">(&L::ownership_kind).skip_if_absent(),
        field<"team_id">(&L::team_id).skip_if_absent(),
        field<"server_origin">(&L::server_origin).skip_if_absent(),
        field<"account_id">(&L::account_id).skip_if_absent(),
        field<"bootstrap_state">(&L::bootstrap_state).skip_if_absent(),
    };
};

// Compiled once, in server_link.cpp.
TAVIK_JSON_EXTERN(tavik::bridge::sidecar::ServerLink);
