#pragma once
// The last member list of a team project that the server sent and that
// passed every check, kept on this device beside the sign-in credentials
// with the Project Sync account and server it was fetched for, so that the
// list can still be shown while the server cannot be reached. Neither
// operation fails its caller: a failed keep is logged, a missing, unreadable
// or foreign file gives nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_members_last {

using types::project_model::ProjectId;

// The Project Sync account a list was fetched for.
struct MembersAccount {
    std::string account_id;
    std::string server_origin;
};

// The file's record: the server's answer as it came.
struct LastMembers {
    std::string account_id;
    std::string server_origin;
    nlohmann::json response;
};

// "project-members-last-{id}.json" beside the sign-in token file, or none
// when that folder is not known.
std::optional<std::filesystem::path> last_members_path(const ProjectId& project);

void keep(const ProjectId& project, const MembersAccount& account, const nlohmann::json& response);
std::optional<nlohmann::json> last(const ProjectId& project, const MembersAccount& account);

}  // namespace tavik::commands::project_members_last

template <>
struct tavik::json::Codec<tavik::commands::project_members_last::LastMembers>
    : tavik::json::Record<tavik::commands::project_members_last::LastMembers, "LastMembers"> {
    using R = tavik::commands::project_members_last::LastMembers;
    static constexpr auto fields = std::tuple{field<"accountId">(&R::account_id),
                                              field<"serverOrigin">(&R::server_origin),
                                              field<"response">(&R::response)};
};

TAVIK_JSON_EXTERN(tavik::commands::project_members_last::LastMembers);
