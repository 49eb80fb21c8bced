#pragma once
// Under which project id the product server files a local project's
// creative assets and spaces, and the query pairs that address a space.
//
// The page names projects by their local ids. A personal project that was
// linked to the server keeps the server's id in its metadata file, and the
// server knows it only by that id; a team project is known by its own id,
// but only on the server its link was made for. Every creative asset and
// space request therefore rewrites the `project_id` the page sent before it
// leaves (`normalize_project_field`), and refuses ids of projects whose link
// belongs to another server or account rather than guess.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/sidecar/server_link.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
struct AccountBearer;
}

namespace tavik::commands::creative_assets {

// What a command's request context knows about the open project.
struct SpaceProjectScope {
    std::string_view expected_project_id;  // as the page sent it
    std::string_view server_project_id;
    const server::AccountBearer* account = nullptr;
};

// The canonical id of a catalogue project with this ownership and link, for
// the account `account_id` on the server `origin`. Pure.
std::expected<std::string, std::string> canonical_link(std::string_view project_id,
                                                       const state::local_project_repository::CatalogProjectOwnership& ownership,
                                                       std::optional<bridge::sidecar::ServerLink> link,
                                                       std::string_view origin, std::string_view account_id);

// The canonical id of `project_id`: the open project's server id when it is
// the expected project, else what the catalogue entry and its metadata file
// say (the id itself for a project the catalogue does not know).
std::expected<std::string, std::string> canonical_project(platform::AppHandle& app, std::string_view project_id,
                                                          const SpaceProjectScope& scope);

// Rewrites the string `project_id` of an object in place; anything else is
// left as it is. On failure `target` is unchanged.
std::expected<void, std::string> normalize_project_field(platform::AppHandle& app, nlohmann::json& target,
                                                         const SpaceProjectScope& scope);

// (space_kind, …) and the identity pairs of a team, project, shot or
// personal space, in that order. Pure.
std::expected<utils::FormPairs, std::string> space_query(const nlohmann::json& space);

}  // namespace tavik::commands::creative_assets
