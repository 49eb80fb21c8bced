#include "commands/published_file_account.hpp"

#include "persistence/active_root.hpp"
#include "server/identity_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "utils/text.hpp"

namespace tavik::commands::published_files {

namespace {

constexpr std::string_view kProjectChanged = "active Project changed while the Published File request was running";

std::optional<std::string> cached_identity() {
    auto user = server::identity_cache::load();
    if (!user) return std::nullopt;
    const std::string_view trimmed = utils::trim_unicode_space(user->user_id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

runtime::Task<std::optional<std::filesystem::path>> window_root(Session session) {
    auto root = co_await commands::project::media_actions::active_project_root(session->state());
    if (!root) co_return std::nullopt;
    co_return std::filesystem::path(*root);
}

}  // namespace

runtime::Task<Checked<ProjectId>> require_active_project(std::string expected_project_id, Session session) {
    auto parsed = ProjectId::parse(expected_project_id);
    if (!parsed) co_return std::unexpected(std::string("expected Project ID is invalid"));
    auto same = co_await require_same_active_project(*parsed, session);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return *parsed;
}

runtime::Task<Checked<>> require_same_active_project(ProjectId project_id, Session session) {
    bool same = false;
    {
        auto current = co_await session->state().project.project_id.read();
        same = current->has_value() && **current == project_id;
    }
    if (!same) co_return std::unexpected(std::string(kProjectChanged));
    co_return Checked<>{};
}

runtime::Task<Checked<ProjectContext>> require_active_project_context(std::string expected_project_id,
                                                                      Session session) {
    auto project_id = co_await require_active_project(std::move(expected_project_id), session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto root = co_await window_root(session);
    if (!root) co_return std::unexpected(std::string("active Project has no local root"));
    co_return ProjectContext{*project_id, std::move(*root)};
}

runtime::Task<Checked<>> require_same_active_context(ProjectContext context, Session session) {
    auto same = co_await require_same_active_project(context.project_id, session);
    if (!same) co_return same;
    auto root = co_await window_root(session);
    if (!root) co_return std::unexpected(std::string("active Project has no local root"));
    if (*root != context.root) {
        co_return std::unexpected(std::string("active Project root changed while the Published File request was running"));
    }
    co_return Checked<>{};
}

Checked<std::string> current_identity_id() {
    auto identity = cached_identity();
    if (!identity) return std::unexpected(std::string("Published Files require a signed-in identity"));
    return std::move(*identity);
}

Checked<> require_same_identity(std::string_view identity_id) {
    const auto identity = cached_identity();
    if (!identity || *identity != identity_id) {
        return std::unexpected(std::string("signed-in account changed while the Published File request was running"));
    }
    return {};
}

Checked<> validate_expected_publication_account(const std::optional<std::string>& expected_server_url,
                                                const std::optional<std::string>& expected_owner_user_id,
                                                const server::AccountBearer& account) {
    if (expected_owner_user_id && *expected_owner_user_id != account.user_id) {
        return std::unexpected(std::string("Published File account does not match its request"));
    }
    if (!expected_server_url) return {};
    auto expected = normalize_server(*expected_server_url);
    if (!expected) return std::unexpected(std::move(expected.error()));
    auto actual = normalize_server(account.base_url);
    if (!actual) return std::unexpected(std::move(actual.error()));
    if (*expected != *actual) return std::unexpected(std::string("Published File server does not match its request"));
    return {};
}

runtime::Task<Checked<server::AccountBearer>> capture_publication_account(
    const server::TavikServerClient& client, std::string identity_id, std::optional<std::string> expected_server_url,
    std::optional<std::string> expected_owner_user_id) {
    auto captured = co_await client.capture_account_bearer();
    if (!captured) co_return std::unexpected(captured.error().to_string());
    if (auto ok = validate_expected_publication_account(expected_server_url, expected_owner_user_id, *captured); !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    if (captured->user_id != identity_id) {
        co_return std::unexpected(std::string("Published File signed-in account changed before transfer"));
    }
    co_return std::move(*captured);
}

runtime::Task<Checked<>> require_current_publication_account(const server::TavikServerClient& client,
                                                             server::AccountBearer account, Repository repository,
                                                             ProjectId project_id) {
    const bool current = co_await client.account_bearer_is_current(account);
    if (!current) co_return std::unexpected(std::string("Published File account or server changed during transfer"));
    state::local_project_repository::SqliteProjectSync sync_repository(repository);
    auto sync = sync_repository.project_sync_state(project_id);
    if (!sync) co_return std::unexpected(sync.error().to_string());
    std::optional<std::string> sync_account;
    if (const auto* synced = sync->mode.synced()) sync_account = synced->account_id;
    co_return validate_sync_policy(sync_account, sync->server_origin, account.user_id, account.base_url);
}

}  // namespace tavik::commands::published_files
