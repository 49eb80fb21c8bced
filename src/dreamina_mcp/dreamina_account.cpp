#include "dreamina_mcp/dreamina_account.hpp"

#include <algorithm>

#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "dreamina_mcp/dreamina_state.hpp"

namespace tavik::dreamina {
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

json member_or_null(const json& value, const char* name) {
    return value.is_object() && value.contains(name) ? value[name] : json();
}

bool is_global(const json& reply) { return member_or_null(reply, "distribution") == "global"; }

bool lowered_contains(std::string text, std::string_view word) {
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text.find(word) != std::string::npos;
}

}  // namespace

json LoginChallenge::to_json() const {
    return json{{"verification_uri", verification_uri},
                {"user_code", user_code},
                {"expires_at", expires_at},
                {"poll_interval", poll_interval}};
}

std::vector<std::string> login_start_args() { return {"auth", "login", "--force"}; }

std::expected<LoginChallenge, std::string> login_challenge(const json& reply) {
    if (!is_global(reply)) return std::unexpected(std::string("Dreamina returned a non-global sign-in flow"));
    if (!reply.contains("challenge")) return std::unexpected(std::string("Dreamina did not return a sign-in link"));
    const json& challenge = reply["challenge"];
    auto uri = string_field(challenge, "verificationUri");
    if (!uri) return std::unexpected(uri.error());
    const json complete = member_or_null(challenge, "verificationUriComplete");
    std::string link = complete.is_string() && !complete.get_ref<const std::string&>().empty()
                           ? complete.get<std::string>()
                           : *uri;
    // The page opens this link in the user's browser: only the sign-in site.
    const std::string prefix = std::string(kSignInOrigin) + "/";
    if (!link.starts_with(prefix)) return std::unexpected(std::string("Dreamina returned an unexpected sign-in website"));
    auto user_code = string_field(challenge, "userCode");
    if (!user_code) return std::unexpected(user_code.error());
    const json expires = member_or_null(challenge, "expiresAt");
    const json poll = member_or_null(challenge, "pollSeconds");
    std::uint64_t interval = 2;
    if (poll.is_number_unsigned() || (poll.is_number_integer() && poll.get<std::int64_t>() >= 0)) {
        interval = poll.get<std::uint64_t>();
    }
    auto device_code = string_field(challenge, "deviceCode");
    if (!device_code) return std::unexpected(device_code.error());
    return LoginChallenge{std::move(link), std::move(*user_code), expires.is_string() ? expires.get<std::string>() : "",
                          interval, std::move(*device_code)};
}

runtime::Task<std::expected<json, std::string>> account_status() {
    std::vector<std::string> words{"auth", "status"};
    auto status = co_await run_cli(std::move(words), 45s);
    if (!status) co_return std::unexpected(status.error());
    if (!is_global(*status)) co_return std::unexpected(std::string("Set up the global Dreamina Canvas CLI"));
    if (member_or_null(*status, "loggedIn") != true) co_return std::unexpected(std::string("Dreamina is not connected"));
    std::vector<std::string> account_words{"auth", "account"};
    auto account = co_await run_cli(std::move(account_words), 45s);
    if (!account) co_return std::unexpected(account.error());
    co_return json{{"account", account_id(*account).value_or("Dreamina account")},
                   {"is_vip", member_or_null(*account, "isVip")},
                   {"plan", member_or_null(*account, "vipLevel")}};
}

runtime::Task<std::expected<json, std::string>> login_start() {
    if (auto version = co_await global_version(); !version) co_return std::unexpected(version.error());
    auto reply = co_await run_cli(login_start_args(), 45s);
    if (!reply) co_return std::unexpected(reply.error());
    auto challenge = login_challenge(*reply);
    if (!challenge) co_return std::unexpected(challenge.error());
    runtime()->pending_device_code = challenge->device_code;
    co_return challenge->to_json();
}

runtime::Task<std::expected<json, std::string>> login_poll() {
    const auto code = runtime()->pending_device_code;
    if (!code) co_return std::unexpected(std::string("Dreamina sign-in was not started"));
    std::vector<std::string> words{"auth", "wait", "--device-code=" + *code, "--timeout=1s"};
    auto text = co_await cli_output(std::move(words), 10s);
    if (!text) co_return std::unexpected(text.error());
    auto reply = envelope(*text);
    if (!reply) {
        if (reply.error().starts_with("cli.login_wait_timeout:")) co_return json{{"state", "pending"}};
        if (lowered_contains(reply.error(), "expired")) {
            runtime()->pending_device_code.reset();
            co_return json{{"state", "expired"}};
        }
        co_return std::unexpected(reply.error());
    }
    const json state = member_or_null(*reply, "state");
    if (member_or_null(state, "loggedIn") == true) {
        forget_account(*runtime());
        co_return json{{"state", "connected"}};
    }
    co_return json{{"state", "pending"}};
}

runtime::Task<std::expected<json, std::string>> logout() {
    std::vector<std::string> words{"auth", "logout"};
    auto reply = co_await run_cli(std::move(words), 45s);
    if (!reply) co_return std::unexpected(reply.error());
    forget_account(*runtime());
    co_return json{{"ok", true}};
}

}  // namespace tavik::dreamina
