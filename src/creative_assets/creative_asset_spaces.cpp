#include "creative_assets/creative_asset_spaces.hpp"

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bridge/sidecar/read.hpp"
#include "tavik-production-contract/validation.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::creative_assets {

namespace {

namespace fs = std::filesystem;
namespace lpr = state::local_project_repository;

// A metadata file is a small record; anything larger is not one.
constexpr std::uintmax_t kMetaFileLimit = 16 * 1024 * 1024;

fs::path metadata_file(const fs::path& location) {
    std::error_code ec;
    if (fs::is_directory(location, ec)) return location / ".tavik" / "meta.json";
    fs::path sidecar = location;
    sidecar.replace_extension("tavik.meta");
    return sidecar;
}

// The `server` link of the metadata file; none when the file is missing.
std::expected<std::optional<bridge::sidecar::ServerLink>, std::string> stored_link(const fs::path& location) {
    auto text = utils::read_text_file(metadata_file(location), kMetaFileLimit);
    if (!text) {
        if (text.error().not_found()) return std::nullopt;
        return std::unexpected(text.error().reason());
    }
    auto meta = bridge::sidecar::read_app_meta_text(*text);
    if (!meta) return std::unexpected(meta.error().to_string());
    return std::move(meta->server);
}

struct SpaceKind {
    std::string_view kind;
    std::array<std::pair<std::string_view, std::string_view>, 2> identity;  // body key, query key
    std::size_t identity_count;
};
constexpr std::array<SpaceKind, 4> kSpaceKinds{{
    {"team", {{{"team_id", "space_team_id"}, {}}}, 1},
    {"project", {{{"project_id", "space_project_id"}, {}}}, 1},
    {"shot", {{{"project_id", "space_project_id"}, {"shot_id", "space_shot_id"}}}, 2},
    {"personal", {}, 0},
}};

}  // namespace

std::expected<std::string, std::string> canonical_link(std::string_view project_id,
                                                       const lpr::CatalogProjectOwnership& ownership,
                                                       std::optional<bridge::sidecar::ServerLink> link,
                                                       std::string_view origin, std::string_view account_id) {
    if (ownership.team() != nullptr) {
        if (link && link->server_origin && *link->server_origin == origin) return std::string(project_id);
        return std::unexpected(std::string("This Team workspace belongs to another server or needs to be rebound"));
    }
    if (!link) return std::string(project_id);
    if (link->server_origin && *link->server_origin == origin && link->account_id && *link->account_id == account_id) {
        if (!production_contract::validation::is_safe_stable_id(link->project_id)) {
            return std::unexpected(std::string("Server project ID must be a safe stable ID"));
        }
        return std::move(link->project_id);
    }
    return std::unexpected(std::string("Open this project to resolve its space for the current account"));
}

std::expected<std::string, std::string> canonical_project(platform::AppHandle& app, std::string_view project_id,
                                                          const SpaceProjectScope& scope) {
    if (auto checked = production_contract::validation::safe_id(project_id, "Project ID"); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (project_id == scope.expected_project_id) return std::string(scope.server_project_id);
    auto repository = project_workspaces_repository::project_repository(app);
    if (!repository) return std::unexpected(std::move(repository.error()));
    auto entries = (*repository)->list_project_entries();
    if (!entries) return std::unexpected(entries.error().to_string());
    for (const auto& entry : *entries) {
        if (entry.record.id.to_string() != project_id) continue;
        auto link = stored_link(entry.path);
        if (!link) return std::unexpected(std::move(link.error()));
        return canonical_link(project_id, entry.ownership, std::move(*link), scope.account->base_url,
                              scope.account->user_id);
    }
    return std::string(project_id);
}

std::expected<void, std::string> normalize_project_field(platform::AppHandle& app, nlohmann::json& target,
                                                         const SpaceProjectScope& scope) {
    if (!target.is_object()) return {};
    const auto found = target.find("project_id");
    if (found == target.end() || !found->is_string()) return {};
    auto canonical = canonical_project(app, found->get_ref<const std::string&>(), scope);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    *found = std::move(*canonical);
    return {};
}

std::expected<utils::FormPairs, std::string> space_query(const nlohmann::json& space) {
    const nlohmann::json* kind = nullptr;
    if (space.is_object()) {
        const auto found = space.find("kind");
        if (found != space.end()) kind = &*found;
    }
    if (kind == nullptr || !kind->is_string()) return std::unexpected(std::string("Space kind is required"));
    const std::string& name = kind->get_ref<const std::string&>();
    for (const SpaceKind& known : kSpaceKinds) {
        if (known.kind != name) continue;
        utils::FormPairs pairs{{"space_kind", name}};
        for (std::size_t i = 0; i != known.identity_count; ++i) {
            const auto [body_key, query_key] = known.identity[i];
            const auto value = space.find(body_key);
            if (value == space.end() || !value->is_string()) {
                return std::unexpected(std::string("Space identity is required"));
            }
            const std::string& id = value->get_ref<const std::string&>();
            if (auto checked = production_contract::validation::safe_id(id, "Space identity"); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
            pairs.emplace_back(std::string(query_key), id);
        }
        return pairs;
    }
    return std::unexpected(std::string("Unknown asset space kind"));
}

}  // namespace tavik::commands::creative_assets
