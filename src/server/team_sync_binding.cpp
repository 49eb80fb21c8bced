#include "server/team_sync_binding.hpp"

#include <nlohmann/json.hpp>

namespace tavik::server {

std::expected<TeamProjectSyncBinding, ServerError> decode_team_project_sync_binding(const nlohmann::json& value) {
    TeamProjectSyncBinding binding;
    for (auto [key, out] : {std::pair{"project_id", &binding.project_id},
                            std::pair{"owner_team_id", &binding.owner_team_id}, std::pair{"access", &binding.access}}) {
        const auto it = value.is_object() ? value.find(key) : value.end();
        if (!value.is_object() || it == value.end() || !it->is_string()) {
            return std::unexpected(ServerError::serialization(std::string("sync binding lacks the text `") + key + "`"));
        }
        *out = it->get<std::string>();
    }
    return binding;
}

}  // namespace tavik::server
