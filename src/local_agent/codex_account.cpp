#include "local_agent/codex_account.hpp"

#include <nlohmann/json.hpp>

#include "local_agent/codex.hpp"
#include "local_agent/detect.hpp"

namespace tavik::local_agent::codex {

namespace probe_gate {
runtime::AsyncMutex& GATE() {
    static runtime::AsyncMutex gate;
    return gate;
}
}  // namespace probe_gate

namespace {

std::optional<std::string> account_text(const nlohmann::json& account, const char* key) {
    const auto found = account.find(key);
    if (found == account.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<CodexAccount> account_from(const nlohmann::json& result) {
    if (!result.is_object()) return std::nullopt;
    const auto account = result.find("account");
    if (account == result.end() || !account->is_object()) return std::nullopt;
    CodexAccount out;
    out.type = account_text(*account, "type").value_or("unknown");
    out.email = account_text(*account, "email");
    out.plan_type = account_text(*account, "planType");
    return out;
}

}  // namespace

runtime::Task<std::expected<std::optional<CodexAccount>, std::string>> read_account(std::filesystem::path program) {
    using Answer = std::expected<std::optional<CodexAccount>, std::string>;
    auto locking = probe_gate::GATE().lock();
    runtime::AsyncMutex::Guard held = co_await std::move(locking);
    // A private working folder: the app-server reads project settings there.
    auto cwd = detect::agent_working_dir();
    if (!cwd) co_return Answer(std::unexpected(std::move(cwd.error())));
    std::string last_error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto spawning = AppServer::spawn(program, *cwd);
        auto spawned = co_await std::move(spawning);
        if (!spawned) {
            // Started but failed in the handshake: that attempt failed; not
            // started at all: nothing another attempt would change.
            if (spawned.error().starts_with("spawn codex: ")) co_return Answer(std::unexpected(std::move(spawned.error())));
            last_error = std::move(spawned.error());
            continue;
        }
        std::unique_ptr<AppServer> server = std::move(*spawned);
        auto asking = server->request("account/read", nlohmann::json::object(), NotificationSink());
        auto answered = co_await std::move(asking);
        auto stopping = AppServer::shutdown(std::move(server));
        co_await std::move(stopping);
        if (answered) co_return Answer(account_from(*answered));
        last_error = std::move(answered.error());
    }
    co_return Answer(std::unexpected(std::move(last_error)));
}

}  // namespace tavik::local_agent::codex
