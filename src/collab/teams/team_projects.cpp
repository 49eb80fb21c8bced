#include "collab/teams/team_projects.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/project_model/ids.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::commands::collab_teams {

namespace {
constexpr std::string_view kLog = "tavik_app_lib::commands::collab_teams";
constexpr std::size_t kMaxPastedText = 65536;
constexpr std::size_t kMaxSourceName = 256;
}  // namespace

std::optional<std::filesystem::path> known_local_location(platform::AppHandle& app, std::string_view id) {
    auto project = types::project_model::ProjectId::parse(id);
    if (!project) return std::nullopt;
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository || !*repository) return std::nullopt;
    auto location = (*repository)->resolve_project_location(*project);
    if (!location || !*location) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(**location, ec)) return std::nullopt;
    return **location;
}

runtime::Task<std::expected<void, std::string>> write_legacy_canvas_share_marker(std::filesystem::path project_folder,
                                                                                 std::string project_id,
                                                                                 std::string team_id) {
    const std::string_view team = utils::trim_unicode_space(team_id);
    if (team.empty()) co_return std::unexpected(std::string("the shared project has no team id"));
    // A UUID is stored in the one form its readers compare against;
    // any other id is kept as it came.
    if (auto uuid = types::project_model::ProjectId::parse(project_id)) project_id = uuid->to_string();
    // Keys sorted, so that the file reads the same whoever wrote it.
    nlohmann::json marker = {{"version", 1},
                             {"kind", "legacy-canvas-share"},
                             {"projectId", std::move(project_id)},
                             {"teamId", std::string(team)}};
    std::string bytes = marker.dump(2) + "\n";
    std::filesystem::path destination = project_folder / ".tavik" / "legacy-canvas-share.json";
    auto written = co_await utils::write_bytes_atomic(std::move(destination), std::move(bytes));
    if (!written) co_return std::unexpected("write legacy share provenance: " + written.error().to_string());
    co_return std::expected<void, std::string>{};
}

nlohmann::json finish_shared_project(nlohmann::json answer, const std::expected<void, std::string>& marker) {
    if (!marker) {
        log::warn(kLog, "project was shared remotely; local provenance will be retried from project access",
                  {{"error", marker.error()}});
    }
    return answer;
}

std::expected<std::pair<std::string, std::string>, std::string> validate_free_form_source(std::string text,
                                                                                          std::string_view name) {
    if (text.size() > kMaxPastedText || utils::trim_unicode_space(text).empty()) {
        return std::unexpected(std::string("pasted production text must be between 1 and 65536 bytes"));
    }
    const std::string_view trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty() || trimmed.size() > kMaxSourceName) {
        return std::unexpected(std::string("pasted production source name must be between 1 and 256 bytes"));
    }
    return std::pair{std::move(text), std::string(trimmed)};
}

}  // namespace tavik::commands::collab_teams
