#include "mcp_connector/dreamina_login.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "mcp_connector/sessions.hpp"
#include "mcp_connector/stdio.hpp"
#include "mcp_connector/store.hpp"
#include "server/oauth_listener.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::DreaminaChallenge);

namespace tavik::mcp_connector::dreamina_accounts {
namespace {

using nlohmann::json;

struct PendingDreaminaLogin {
    ProfileLocation location;
    std::optional<std::string> account_key;
};

// The pending sign-in per configuration folder. Held only for map
// operations and comparisons, never across a call to the server.
struct PendingDreaminaLogins {
    std::mutex lock;
    std::map<std::filesystem::path, PendingDreaminaLogin> by_folder;  // guarded by `lock`
};

PendingDreaminaLogins& pending_dreamina_logins() {
    static PendingDreaminaLogins pending;
    return pending;
}

std::atomic<std::int64_t>& identity_retry_wait_ms() {
    static std::atomic<std::int64_t> wait{300};
    return wait;
}

// Removes the folder's pending sign-in when it is still `location`.
bool drop_pending_if(const std::filesystem::path& folder, const ProfileLocation& location) {
    auto& pending = pending_dreamina_logins();
    std::scoped_lock guard(pending.lock);
    const auto at = pending.by_folder.find(folder);
    if (at == pending.by_folder.end() || !(at->second.location == location)) return false;
    pending.by_folder.erase(at);
    return true;
}

bool still_pending(const std::filesystem::path& folder, const ProfileLocation& location) {
    auto& pending = pending_dreamina_logins();
    std::scoped_lock guard(pending.lock);
    const auto at = pending.by_folder.find(folder);
    return at != pending.by_folder.end() && at->second.location == location;
}

runtime::Task<std::expected<ToolReply, std::string>> call_dreamina_tool(const ProfileLocation& location,
                                                                        std::string tool) {
    ProfileLocation where = location;
    json no_arguments = json::object();
    auto calling = stdio::call_tool(std::move(where), std::move(tool), std::move(no_arguments));
    auto reply = co_await std::move(calling);
    co_return reply;
}

}  // namespace

void set_identity_retry_wait(std::chrono::milliseconds wait) { identity_retry_wait_ms() = wait.count(); }

runtime::Task<std::expected<void, std::string>> ensure_legacy() {
    auto file = store::path(ConnectorId::dreamina);
    if (!file) co_return std::unexpected(std::move(file.error()));
    std::error_code ignored;
    if (std::filesystem::is_regular_file(*file, ignored)) co_return std::expected<void, std::string>();
    ProfileCredential credential{.profile = std::string(kLegacyProfile), .account = std::nullopt, .connected = false,
                                 .legacy = true};
    auto where = location(credential);
    if (!where) co_return std::unexpected(std::move(where.error()));
    auto status = co_await call_dreamina_tool(*where, "account_status");
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (status->is_error) {
        if (status->text.find("Dreamina is not connected") == std::string::npos) co_return std::unexpected(status->text);
    } else {
        auto identity = account_from(*status);
        if (!identity) co_return std::unexpected(std::move(identity.error()));
        credential.account = std::move(*identity);
        credential.connected = true;
    }
    std::function<std::expected<bool, std::string>(DreaminaAccounts&)> adopt =
        [credential](DreaminaAccounts& accounts) -> std::expected<bool, std::string> {
        if (!accounts.entries.empty() || accounts.legacy_account) return false;
        accounts.legacy_account = "legacy";
        if (CredentialKind<ProfileCredential>::connected(credential)) {
            accounts.active = "legacy";
            accounts.entries.push_back({"legacy", credential, AccountInfo{}});
        }
        return true;
    };
    auto adopted = co_await store::update_accounts<ProfileCredential, bool>(ConnectorId::dreamina, std::move(adopt));
    if (!adopted) co_return std::unexpected(std::move(adopted.error()));
    co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<DreaminaChallenge, std::string>> start(std::optional<std::string> account_key) {
    auto legacy = co_await ensure_legacy();
    if (!legacy) co_return std::unexpected(std::move(legacy.error()));
    if (account_key) {
        auto accounts = co_await store::accounts_for<ProfileCredential>(ConnectorId::dreamina);
        if (!accounts) co_return std::unexpected(std::move(accounts.error()));
        if (accounts->find(*account_key) == nullptr) co_return std::unexpected(std::string("saved Dreamina account not found"));
    }
    const ProfileCredential credential{.profile = "tavik-" + utils::Uuid::v4().to_string(), .account = std::nullopt,
                                       .connected = false, .legacy = false};
    auto where = location(credential);
    if (!where) co_return std::unexpected(std::move(where.error()));
    auto folder = namespace_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    std::optional<ProfileLocation> replaced;
    {
        auto& pending = pending_dreamina_logins();
        std::scoped_lock guard(pending.lock);
        const auto at = pending.by_folder.find(*folder);
        if (at != pending.by_folder.end()) {
            replaced = at->second.location;
            at->second = PendingDreaminaLogin{*where, account_key};
        } else {
            pending.by_folder.emplace(*folder, PendingDreaminaLogin{*where, account_key});
        }
    }
    if (replaced) stdio::forget(*replaced);

    auto reply = co_await call_dreamina_tool(*where, "login_start");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (!still_pending(*folder, *where)) co_return std::unexpected(std::string("sign-in cancelled"));
    if (reply->is_error) {
        if (drop_pending_if(*folder, *where)) stdio::forget(*where);
        co_return std::unexpected(reply->text);
    }
    if (!reply->structured) co_return std::unexpected(std::string("Dreamina login returned no challenge"));
    auto challenge = tavik::json::from_value<DreaminaChallenge>(*reply->structured);
    if (!challenge) co_return std::unexpected("Dreamina login challenge: " + challenge.error().to_string());
    if (auto opened = server::oauth::open_in_browser(challenge->verification_uri); !opened) {
        co_return std::unexpected(opened.error().to_string());
    }
    co_return std::move(*challenge);
}

runtime::Task<std::expected<ConnectorLoginPoll, std::string>> poll() {
    auto folder = namespace_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    std::optional<PendingDreaminaLogin> current;
    {
        auto& pending = pending_dreamina_logins();
        std::scoped_lock guard(pending.lock);
        const auto at = pending.by_folder.find(*folder);
        if (at != pending.by_folder.end()) current = at->second;
    }
    if (!current) co_return std::unexpected(std::string("Dreamina sign-in was not started"));
    auto reply = co_await call_dreamina_tool(current->location, "login_poll");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->is_error) co_return std::unexpected(reply->text);
    ConnectorLoginPoll result;
    result.state = "pending";
    if (reply->structured && reply->structured->is_object()) {
        const auto state = reply->structured->find("state");
        if (state != reply->structured->end() && state->is_string()) result.state = state->get<std::string>();
    }
    if (result.state == "expired") {
        if (drop_pending_if(*folder, current->location)) stdio::forget(current->location);
        co_return result;
    }
    if (result.state != "connected") co_return result;

    auto before = co_await snapshot();
    if (!before) co_return std::unexpected(std::move(before.error()));
    std::optional<std::string> identity;
    for (int question = 0; question < 3 && !identity; ++question) {
        if (question > 0) co_await runtime::sleep_for(std::chrono::milliseconds(identity_retry_wait_ms().load()));
        auto status = co_await call_dreamina_tool(current->location, "account_status");
        if (!status) co_return std::unexpected(std::move(status.error()));
        if (auto found = account_from(*status)) identity = std::move(*found);
    }
    if (!identity) co_return std::unexpected(std::string("Dreamina account is not ready after sign-in"));
    ProfileCredential credential{.profile = current->location.profile(), .account = identity, .connected = true,
                                 .legacy = false};

    // The store's lock first, then the pending check: once the sign-in is
    // taken off the pending map here a cancel finds nothing, so nothing can
    // end it between the check and the write.
    std::optional<ProfileCredential> same;
    {
        auto guard = co_await store::repository().lock();
        if (!drop_pending_if(*folder, current->location)) co_return std::unexpected(std::string("sign-in cancelled"));
        std::function<std::expected<std::string, std::string>(DreaminaAccounts&)> save =
            [&credential, &same, key = current->account_key](DreaminaAccounts& accounts) {
                for (const auto& entry : accounts.entries) {
                    if (entry.credential.account && *entry.credential.account == *credential.account) {
                        same = entry.credential;
                        break;
                    }
                }
                return accounts.sign_in(credential, key);
            };
        auto saved = co_await store::update_accounts_held<ProfileCredential, std::string>(ConnectorId::dreamina,
                                                                                          std::move(save));
        if (!saved) {
            stdio::forget(current->location);
            co_return std::unexpected(std::move(saved.error()));
        }
    }
    // The account moved to the new profile: the old profile's child goes.
    if (same && same->profile != credential.profile) {
        auto old = location(*same);
        if (!old) co_return std::unexpected(std::move(old.error()));
        stdio::forget(*old);
    }
    forget(ConnectorId::dreamina);
    auto after = co_await snapshot();
    if (!after) co_return std::unexpected(std::move(after.error()));
    result.status = std::move(*after);
    co_return result;
}

bool cancel() {
    auto folder = namespace_dir();
    if (!folder) return false;
    std::optional<ProfileLocation> ended;
    {
        auto& pending = pending_dreamina_logins();
        std::scoped_lock guard(pending.lock);
        const auto at = pending.by_folder.find(*folder);
        if (at == pending.by_folder.end()) return false;
        ended = at->second.location;
        pending.by_folder.erase(at);
    }
    stdio::forget(*ended);
    return true;
}

runtime::Task<std::expected<void, std::string>> disconnect(std::string account_key) {
    cancel();
    const AccountScope unscoped;
    std::optional<std::string> key = account_key;
    auto account = co_await selected(unscoped, std::move(key));
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto where = location(account->credential);
    if (!where) co_return std::unexpected(std::move(where.error()));
    auto reply = co_await call_dreamina_tool(*where, "logout");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->is_error) co_return std::unexpected(reply->text);
    const std::string profile = account->credential.profile;
    std::function<std::expected<bool, std::string>(DreaminaAccounts&)> sign_out =
        [&account_key, &profile](DreaminaAccounts& accounts) -> std::expected<bool, std::string> {
        const SavedAccount<ProfileCredential>* entry = accounts.find(account_key);
        if (entry == nullptr || entry->credential.profile != profile) {
            return std::unexpected(std::string("Dreamina account changed during sign-out"));
        }
        auto done = accounts.disconnect(account_key);
        if (!done) return std::unexpected(std::move(done.error()));
        return true;
    };
    auto written = co_await store::update_accounts<ProfileCredential, bool>(ConnectorId::dreamina, std::move(sign_out));
    if (!written) co_return std::unexpected(std::move(written.error()));
    stdio::forget(*where);
    co_return std::expected<void, std::string>();
}

}  // namespace tavik::mcp_connector::dreamina_accounts
