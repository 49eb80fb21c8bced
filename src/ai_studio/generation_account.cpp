#include "ai_studio/generation_account.hpp"

#include "persistence/server/server_identity.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::ai_studio {

runtime::Task<std::expected<server::AccountBearer, std::string>> capture_generation_project_account(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    std::string server_project_id) {
    std::string locale = "en";
    auto account = co_await client.capture_account_bearer(std::move(locale));
    if (!account) co_return std::unexpected(account.error().to_string());
    if (app == nullptr || !session) {
        co_return std::unexpected(std::string("cannot enroll a server project when no project is open"));
    }
    // Resolved under the captured account, so the id compared below is the
    // one the request will be filed under: an unlinked project is linked
    // (or enrolled) now rather than refused.
    auto open = co_await project::ensure_server_project_id_inner(*app, session->state(), client, &*account);
    if (!open) co_return std::unexpected(open.error().to_string());
    if (*open != server_project_id) {
        co_return std::unexpected(std::string("generation request belongs to a different open project"));
    }
    auto current = co_await require_generation_account_current(client, *account);
    if (!current) co_return std::unexpected(std::move(current.error()));
    co_return std::move(*account);
}

runtime::Task<std::expected<void, std::string>> require_generation_account_current(
    const server::TavikServerClient& client, const server::AccountBearer& account) {
    const bool current = co_await client.account_bearer_is_current(account);
    if (!current) {
        co_return std::unexpected(std::string("server account or deployment changed during generation request"));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::commands::ai_studio
