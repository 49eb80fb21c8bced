#include "commands/collab_provenance.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "persistence/open/new_managed.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::commands::collab {

namespace {

namespace repo = state::local_project_repository;
constexpr std::string_view kProvenanceLog = "tavik_app_lib::commands::collab";

const std::string* provenance_text(const nlohmann::json& entry, std::string_view key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

bool provenance_text_is(const nlohmann::json& entry, std::string_view key, std::string_view value) {
    const std::string* text = provenance_text(entry, key);
    return text != nullptr && *text == value;
}

bool is_blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

const nlohmann::json* access_teams(const nlohmann::json& access) {
    if (!access.is_object()) return nullptr;
    auto it = access.find("teams");
    if (it == access.end() || !it->is_array()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::string> owned_team_id_from_access(const nlohmann::json& access) {
    const nlohmann::json* teams = access_teams(access);
    if (teams == nullptr) return std::nullopt;
    for (const auto& entry : *teams) {
        const bool owned_by_kind = provenance_text_is(entry, "ownership_kind", "owned");
        if (!owned_by_kind && !provenance_text_is(entry, "project_kind", "owned")) continue;
        const std::string* taken = provenance_text(entry, "owner_team_id");
        if (taken == nullptr && owned_by_kind) taken = provenance_text(entry, "team_id");
        if (taken != nullptr && !is_blank(*taken)) return *taken;
    }
    return std::nullopt;
}

std::optional<std::string> legacy_shared_team_id(const nlohmann::json& access,
                                                 std::optional<std::string_view> selected) {
    const nlohmann::json* teams = access_teams(access);
    if (teams == nullptr) return std::nullopt;
    for (const auto& entry : *teams) {
        if (provenance_text_is(entry, "ownership_kind", "owned")) continue;
        const std::string* team = provenance_text(entry, "team_id");
        if (team == nullptr || is_blank(*team)) continue;
        if (selected && *team != *selected) continue;
        return *team;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> owned_team_id_from_bundle(const nlohmann::json& bootstrap,
                                                                  std::string_view project_id,
                                                                  std::string_view selected_team) {
    if (!provenance_text_is(bootstrap, "project_id", project_id) ||
        !provenance_text_is(bootstrap, "project_kind", "owned") ||
        !provenance_text_is(bootstrap, "sync_state", "ready")) {
        return std::unexpected(std::string("the server returned an invalid owned-project bootstrap"));
    }
    const std::string* owner = provenance_text(bootstrap, "owner_team_id");
    if (owner == nullptr || is_blank(*owner)) {
        return std::unexpected(std::string("the server returned no owning team"));
    }
    if (*owner != selected_team) {
        return std::unexpected(std::string("the project does not belong to the selected team"));
    }
    return *owner;
}

std::expected<void, std::string> classify_team_project_from_access(platform::AppHandle& app,
                                                                   std::string_view project_id,
                                                                   const std::string& team_id) {
    auto project = types::project_model::ProjectId::parse(project_id);
    if (!project) return std::unexpected(std::string("the server returned an invalid Project ID"));
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository || !*repository) return std::unexpected(std::string("local project catalog unavailable"));
    const auto owned = repo::CatalogProjectOwnership::team(team_id);
    auto classified =
        (*repository)->classify_project_ownership(*project, repo::CatalogProjectOwnership::unknown(), owned);
    if (classified) return {};
    if (const auto* conflict = classified.error().as<repo::repository_error::OwnershipConflict>()) {
        if (conflict->existing == owned) return {};
    }
    return std::unexpected(classified.error().to_string());
}

std::string project_access_error(const server::ServerError& error) {
    if (error.is_status(404)) return "project_not_shared: " + error.message;
    return error.to_string();
}

nlohmann::json finish_project_access(nlohmann::json answer, const std::expected<void, std::string>& marker) {
    if (!marker) {
        log::warn(kProvenanceLog, "remote project access is valid; local provenance will be retried",
                  {{"error", marker.error()}});
    }
    return answer;
}

Result<std::filesystem::path> shared_projects_root() {
    auto home = project::managed_videos_dir::resolve();
    if (!home) return std::unexpected(std::move(home.error()));
    return *home / "Tavik";
}

bool is_legacy_canvas_share(const std::filesystem::path& project_folder,
                            const types::project_model::ProjectId& project_id) {
    std::ifstream in(project_folder / ".tavik" / "legacy-canvas-share.json", std::ios::binary);
    if (!in) return false;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return false;
    const auto parsed = json::parse_value(bytes);
    if (!parsed || !parsed->is_object()) return false;
    const nlohmann::json& marker = *parsed;
    auto version = marker.find("version");
    if (version == marker.end() || !version->is_number() || *version != 1) return false;
    if (!provenance_text_is(marker, "kind", "legacy-canvas-share")) return false;
    if (!provenance_text_is(marker, "projectId", project_id.to_string())) return false;
    const std::string* team = provenance_text(marker, "teamId");
    return team != nullptr && !is_blank(*team);
}

}  // namespace tavik::commands::collab
