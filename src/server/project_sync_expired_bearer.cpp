#include "server/project_sync_expired_bearer.hpp"

#include "server/identity_cache.hpp"

namespace tavik::commands::project::project_sync {

namespace {

bool same_bearer_account(const AccountBearer& a, const AccountBearer& b) {
    return a.user_id == b.user_id && a.base_url == b.base_url;
}

// The committed outcome when `used` is still current after the answer.
runtime::Task<std::optional<CommitOutcome>> verified_commit(const server::TavikServerClient& client,
                                                     const AccountBearer& used, ProjectDocumentCommitResult answer) {
    auto current = co_await require_current_account_bearer(client, used);
    if (current) co_return CommitOutcome{commit_outcome::Committed{answer}};
    co_return std::nullopt;
}

}  // namespace

runtime::Task<std::expected<void, ServerError>> require_current_account_bearer(const server::TavikServerClient& client,
                                                                               const AccountBearer& bearer) {
    const bool current = co_await client.account_bearer_is_current(bearer);
    if (current) co_return std::expected<void, ServerError>{};
    co_return std::unexpected(ServerError::auth_session_changed());
}

runtime::Task<std::expected<std::optional<AccountBearer>, ServerError>> recaptured_after_expiry(
    const server::TavikServerClient& client, const AccountBearer& expired) {
    auto recovered = co_await client.recover_auth_for_retry("en", expired.access_token);
    if (!recovered) co_return std::unexpected(std::move(recovered.error()));
    auto fresh = co_await client.capture_account_bearer("en");
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (!same_bearer_account(*fresh, expired)) co_return std::optional<AccountBearer>{};
    co_return std::optional<AccountBearer>{std::move(*fresh)};
}

runtime::Task<CommitOutcome> commit_with_stable_account(const server::TavikServerClient& client, AccountBearer bearer,
                                                        CommitWithBearer commit) {
    AccountBearer used = bearer;
    auto answer = co_await commit(used);
    if (!answer && answer.error().is(ServerError::Kind::NotAuthenticated)) {
        auto recaptured = co_await recaptured_after_expiry(client, used);
        if (!recaptured) co_return CommitOutcome{std::move(recaptured.error())};
        if (!*recaptured) co_return CommitOutcome{commit_outcome::AccountChanged{}};
        used = std::move(**recaptured);
        answer = co_await commit(used);
    }
    if (!answer) co_return CommitOutcome{std::move(answer.error())};

    auto first = co_await verified_commit(client, used, *answer);
    if (first) co_return std::move(*first);

    // The sign-in moved during the commit. Only the same user signed in
    // again may have the payload sent once more under a fresh bearer.
    auto identity = co_await runtime::spawn_blocking([] { return server::identity_cache::load(); });
    if (!identity || identity->user_id != used.user_id) co_return CommitOutcome{commit_outcome::AccountChanged{}};
    auto fresh = co_await client.capture_account_bearer("en");
    if (!fresh) co_return CommitOutcome{std::move(fresh.error())};
    if (!same_bearer_account(*fresh, used)) co_return CommitOutcome{commit_outcome::AccountChanged{}};
    auto again = co_await commit(*fresh);
    if (!again) co_return CommitOutcome{std::move(again.error())};
    auto second = co_await verified_commit(client, *fresh, *again);
    if (second) co_return std::move(*second);
    co_return CommitOutcome{commit_outcome::AccountChanged{}};
}

runtime::Task<std::expected<ListedWorkspaces, ServerError>> list_ai_workspaces(const server::TavikServerClient& client,
                                                                               AccountBearer bearer,
                                                                               std::string project_id) {
    auto listed =
        co_await server::project_documents::list_canvas_workspace_sync_documents_with_account(client, bearer, project_id);
    if (listed) co_return ListedWorkspaces{std::move(*listed), std::move(bearer)};
    if (!listed.error().is(ServerError::Kind::NotAuthenticated)) co_return std::unexpected(std::move(listed.error()));
    const bool current = co_await client.account_bearer_is_current(bearer);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());
    auto recaptured = co_await recaptured_after_expiry(client, bearer);
    if (!recaptured) co_return std::unexpected(std::move(recaptured.error()));
    if (!*recaptured || (*recaptured)->epoch != bearer.epoch) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    AccountBearer fresh = std::move(**recaptured);
    auto again =
        co_await server::project_documents::list_canvas_workspace_sync_documents_with_account(client, fresh, project_id);
    if (!again) co_return std::unexpected(std::move(again.error()));
    co_return ListedWorkspaces{std::move(*again), std::move(fresh)};
}

}  // namespace tavik::commands::project::project_sync
