#include "commands/project/personal_sync.hpp"

#include <set>

#include "ipc/bind.hpp"
#include "persistence/sync/personal_sync_download.hpp"
#include "state/local_project_catalog.hpp"
#include "utils/utf8.hpp"
#include "server/personal_sync_projects.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::personal_sync {

namespace {
using state::recent_projects::RecentProject;
}  // namespace

TavikError repository_error(const server::ServerError& error) { return repository_error(error.to_string()); }

TavikError repository_error(std::string message) {
    return TavikError(error_kind::ProjectRepository{std::move(message)});
}

runtime::Task<std::expected<void, TavikError>> require_account(const server::TavikServerClient& client,
                                                               const server::AccountBearer& account) {
    // A named result: GCC 12 mishandles co_await as an operand of "!" or a condition.
    const bool current = co_await client.account_bearer_is_current(account);
    if (current) co_return std::expected<void, TavikError>();
    co_return std::unexpected(repository_error(std::string("Account or server changed while loading synced projects")));
}

runtime::Task<std::expected<std::vector<RecentProject>, TavikError>> list_personal_sync_projects(
    std::string expected_account_id, std::shared_ptr<server::TavikServerClient> client) {
    std::string locale = "en";
    auto account = co_await client->capture_account_bearer(std::move(locale));
    if (!account) co_return std::unexpected(repository_error(account.error()));
    if (account->user_id != expected_account_id) {
        co_return std::unexpected(repository_error(std::string("Project list belongs to another account")));
    }
    std::vector<RecentProject> listed;
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    for (;;) {
        std::optional<std::string> asked = cursor;
        auto page = co_await server::list_synced_personal_projects_with_account(*client, *account, std::move(asked));
        if (!page) co_return std::unexpected(repository_error(page.error()));
        auto current = co_await require_account(*client, *account);
        if (!current) co_return std::unexpected(std::move(current.error()));
        for (const auto& entry : page->projects) {
            auto id = types::project_model::ProjectId::parse(entry.project_id);
            if (!id) co_return std::unexpected(repository_error(std::move(id.error())));
            std::string why;
            auto updated = json::detail::parse_rfc3339(entry.updated_at, why);
            if (!updated) co_return std::unexpected(repository_error(std::move(why)));
            listed.push_back(RecentProject{*id, "", entry.name, *updated, true,
                                           state::recent_projects::RecentProjectKind::Workspace, true,
                                           state::recent_projects::RecentProjectOwnershipKind::Personal,
                                           std::nullopt});
        }
        if (!page->next_cursor) co_return listed;
        if (!seen.insert(*page->next_cursor).second) {
            co_return std::unexpected(repository_error(std::string("Project list repeated its cursor")));
        }
        cursor = page->next_cursor;
    }
}

runtime::Task<Result<std::string>> download_personal_sync_project(platform::AppHandle* app,
                                                                  std::shared_ptr<server::TavikServerClient> client,
                                                                  std::string project_id) {
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    auto folder = co_await download_personal_sync_project_inner(catalog, *client, std::move(project_id));
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return utils::lossy_utf8(folder->native());
}

Result<void> register_personal_sync_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "list_personal_sync_projects", &list_personal_sync_projects,
                                       ipc::arg::json<std::string>("expectedAccountId"),
                                       ipc::arg::state<server::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "download_personal_sync_project", &download_personal_sync_project,
                             ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<std::string>("projectId"));
}

}  // namespace tavik::commands::project::personal_sync
