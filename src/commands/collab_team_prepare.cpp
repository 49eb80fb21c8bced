#include "commands/collab_team_prepare.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/workspace_merge.hpp"
#include "collab/teams/team_projects.hpp"
#include "commands/collab/materialize_workspace.hpp"
#include "commands/collab_provenance.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/creation_gate.hpp"
#include "persistence/server/server_link.hpp"
#include "server/client.hpp"
#include "server/project_lookups.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/project_model/ids.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::collab {

namespace {

namespace fs = std::filesystem;
namespace lookups = tavik::server::project_lookups;
namespace repo = state::local_project_repository;
using Prepared = std::expected<std::string, std::string>;

constexpr std::string_view kPrepareAccountChanged = "Team project account or connection changed";

// Removes the folder this preparation made unless it was registered.
class UnadoptedFolder {
public:
    UnadoptedFolder() = default;
    UnadoptedFolder(const UnadoptedFolder&) = delete;
    UnadoptedFolder& operator=(const UnadoptedFolder&) = delete;
    ~UnadoptedFolder() {
        if (!folder_) return;
        std::error_code ignored;
        fs::remove_all(*folder_, ignored);
    }
    void track(fs::path folder) { folder_ = std::move(folder); }
    void adopted() { folder_.reset(); }

private:
    std::optional<fs::path> folder_;
};

const nlohmann::json* prepare_member(const nlohmann::json& answer, std::string_view key) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

// A recorded account must be this one on this server; a state that cannot
// be read, or that records no account, does not stop the reuse.
bool known_folder_is_this_accounts(std::shared_ptr<repo::SqliteProjectRepository> repository,
                                   const types::project_model::ProjectId& project_id,
                                   const server::AccountBearer& bearer) {
    repo::SqliteProjectSync records(std::move(repository));
    auto sync = records.project_sync_state(project_id);
    if (!sync) return true;
    const auto* synced = sync->mode.synced();
    if (synced == nullptr) return true;
    return synced->account_id == bearer.user_id && sync->server_origin && *sync->server_origin == bearer.base_url;
}

}  // namespace

runtime::Task<Prepared> prepare_shared_project(platform::AppHandle* app,
                                               std::shared_ptr<server::TavikServerClient> client,
                                               std::string project_id, std::string name, std::string team_id) {
    auto gate = co_await project::create_local_project_gate().lock();
    auto parsed = types::project_model::ProjectId::parse(project_id);
    if (!parsed) co_return std::unexpected(std::string(parsed.error()));
    const types::project_model::ProjectId id = *parsed;
    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) co_return std::unexpected(captured.error().to_string());
    const server::AccountBearer bearer = *captured;

    std::string asked = project_id;
    auto bootstrap = co_await lookups::fetch_owned_project_bootstrap_with_account(*client, bearer, std::move(asked));
    const bool owned = bootstrap.has_value();
    if (!owned && !bootstrap.error().is_status(404)) co_return std::unexpected(bootstrap.error().to_string());
    std::string owning_team;
    if (owned) {
        auto owner = owned_team_id_from_bundle(*bootstrap, project_id, team_id);
        if (!owner) co_return std::unexpected(std::move(owner.error()));
        owning_team = std::move(*owner);
    } else {
        std::string access_id = project_id;
        auto access = co_await lookups::project_access(*client, std::move(access_id));
        if (!access) co_return std::unexpected(access.error().to_string());
        if (!legacy_shared_team_id(*access, std::string_view(team_id))) {
            co_return std::unexpected(std::string("Project is not shared to the selected team"));
        }
    }
    const bool current_1 = co_await client->account_bearer_is_current(bearer);
    if (!current_1) co_return std::unexpected(std::string(kPrepareAccountChanged));

    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    if (!repository || !*repository) co_return std::unexpected(std::string("Local Project catalog unavailable"));
    UnadoptedFolder made;
    fs::path folder;
    bool is_new = false;
    if (auto known = collab_teams::known_local_location(*app, project_id)) {
        if (!known_folder_is_this_accounts(*repository, id, bearer)) {
            co_return std::unexpected(std::string("This Team Project belongs to a different account or connection"));
        }
        folder = std::move(*known);
    } else {
        auto root = shared_projects_root();
        if (!root) co_return std::unexpected(root.error().to_string());
        is_new = true;
        Result<fs::path> materialized;
        if (owned) {
            const nlohmann::json* state = prepare_member(*bootstrap, "project_state");
            if (state == nullptr) co_return std::unexpected(std::string("Team Project settings missing"));
            const nlohmann::json* canvas = prepare_member(*bootstrap, "canvas");
            if (canvas == nullptr) co_return std::unexpected(std::string("Team Project canvas missing"));
            fs::path owned_root = *root;
            std::string owned_id = project_id;
            std::string owned_name = name;
            nlohmann::json owned_state = *state;
            nlohmann::json owned_canvas = *canvas;
            materialized = co_await materialize_owned_workspace(std::move(owned_root), std::move(owned_id),
                                                                std::move(owned_name), std::move(owned_state),
                                                                std::move(owned_canvas));
        } else {
            std::string canvas_id = project_id;
            auto shared = co_await lookups::fetch_shared_canvas(*client, std::move(canvas_id));
            if (!shared) co_return std::unexpected(shared.error().to_string());
            const nlohmann::json* envelope = prepare_member(*shared, "envelope");
            if (envelope == nullptr) co_return std::unexpected(std::string("Shared canvas missing"));
            fs::path shared_root = *root;
            std::string shared_id = project_id;
            std::string shared_name = name;
            nlohmann::json shared_envelope = *envelope;
            materialized = co_await materialize_shared_workspace(std::move(shared_root), std::move(shared_id),
                                                                 std::move(shared_name), std::move(shared_envelope));
        }
        if (!materialized) co_return std::unexpected(materialized.error().to_string());
        folder = std::move(*materialized);
        made.track(folder);
    }
    const bool current_2 = co_await client->account_bearer_is_current(bearer);
    if (!current_2) co_return std::unexpected(std::string(kPrepareAccountChanged));

    if (owned) {
        auto linking = write_owned_team_link(folder, project_id, owning_team, bearer);
        auto written = co_await std::move(linking);
        if (!written) co_return std::unexpected(std::move(written.error()));
    } else {
        fs::path marker_folder = folder;
        std::string marker_project = project_id;
        std::string marker_team = team_id;
        auto marker = co_await collab_teams::write_legacy_canvas_share_marker(
            std::move(marker_folder), std::move(marker_project), std::move(marker_team));
        if (!marker) co_return std::unexpected(std::move(marker.error()));
    }

    if (is_new) {
        auto read = [folder] { return bridge::workspace_to_project(folder); };
        auto project = co_await runtime::spawn_blocking(std::move(read));
        if (!project) co_return std::unexpected(project.error().display());
        std::optional<nlohmann::json> canvas_from_folder;
        utils::Uuid adopted_id = id.uuid();
        fs::path adopted_folder = folder;
        auto adoption = co_await project::build_workspace_adoption_with_canvas(
            std::move(canvas_from_folder), adopted_id, std::move(adopted_folder), *project);
        if (!adoption) co_return std::unexpected(adoption.error().to_string());
        if (owned) adoption->ownership = repo::CatalogProjectOwnership::team(owning_team);
        const bool current_3 = co_await client->account_bearer_is_current(bearer);
        if (!current_3) co_return std::unexpected(std::string(kPrepareAccountChanged));
        // An id the catalogue has never seen gets the created-folder adoption:
        // a stale entry left at this new path (its folder deleted by hand)
        // would otherwise refuse every retry under this name, and an id
        // registered meanwhile elsewhere is refused rather than re-pointed.
        // A known id whose folder is gone is re-pointed to the new folder.
        auto existing = (*repository)->get_project(id);
        if (!existing) co_return std::unexpected(existing.error().to_string());
        auto adopted = *existing ? (*repository)->adopt_workspace(*adoption)
                                 : repo::adopt_created_workspace(**repository, *adoption);
        if (!adopted) co_return std::unexpected(adopted.error().to_string());
        made.adopted();
    }
    const bool current_4 = co_await client->account_bearer_is_current(bearer);
    if (!current_4) co_return std::unexpected(std::string(kPrepareAccountChanged));
    co_return utils::lossy_utf8(folder.native());
}

runtime::Task<std::expected<void, std::string>> write_owned_team_link(fs::path folder, std::string project_id,
                                                                     std::string owning_team,
                                                                     const server::AccountBearer& bearer) {
    std::optional<std::string> origin = bearer.base_url;
    std::optional<std::string> account = bearer.user_id;
    std::optional<std::string> ready = std::string("ready");
    auto written = co_await project::write_team_ownership_to_workspace(std::move(folder), std::move(project_id),
                                                                       std::move(owning_team), std::move(origin),
                                                                       std::move(account), std::move(ready));
    if (!written) co_return std::unexpected(written.error().to_string());
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::commands::collab
