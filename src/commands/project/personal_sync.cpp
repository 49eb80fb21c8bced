#include "commands/project/personal_sync.hpp"

#include <set>

#include "ipc/bind.hpp"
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

Result<void> register_personal_sync_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "list_personal_sync_projects", &list_personal_sync_projects,
                             ipc::arg::json<std::string>("expectedAccountId"),
                             ipc::arg::state<server::TavikServerClient>("serverClient"));
}

}  // namespace tavik::commands::project::personal_sync
