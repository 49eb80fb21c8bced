#include "server/team_sync_binding.hpp"

#include "server/project_documents.hpp"

namespace tavik::server {

std::expected<TeamProjectSyncBinding, ServerError> decode_team_project_sync_binding(const nlohmann::json& value) {
    auto binding = json::from_value<TeamProjectSyncBinding>(value);
    if (!binding) return std::unexpected(ServerError::from_json(binding.error()));
    return std::move(*binding);
}

}  // namespace tavik::server
