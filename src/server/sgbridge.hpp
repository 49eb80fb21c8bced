#pragma once
// A team's ShotGrid bridge on the product server. The server holds the
// site link and talks to ShotGrid; every call here is a team call.

#include <cstdint>
#include <string>

#include "server/team_routes.hpp"

namespace tavik::server::sgbridge {

using team_routes::JsonAnswer;

struct SiteLink {
    std::string site_url;
    std::string script_name;
    std::string script_key;  // a credential: passed on in the body, never kept or logged
};

JsonAnswer get_connection(const TavikServerClient& client, std::string team_id);
JsonAnswer connect(const TavikServerClient& client, std::string team_id, SiteLink link);
JsonAnswer disconnect(const TavikServerClient& client, std::string team_id);
JsonAnswer projects(const TavikServerClient& client, std::string team_id);
// GET …/projects/{id}/tree?refresh={true|false}&include_versions=true.
JsonAnswer project_tree(const TavikServerClient& client, std::string team_id, std::int64_t sg_project_id,
                        bool refresh);
JsonAnswer version_media(const TavikServerClient& client, std::string team_id, std::int64_t version_id);

}  // namespace tavik::server::sgbridge
