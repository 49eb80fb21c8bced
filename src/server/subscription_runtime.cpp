#include "server/subscription_runtime.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/teams.hpp"

namespace tavik::server::subscription_runtime {

namespace {

constexpr std::string_view kConfigurationPath = "/v0/agent/subscription-runtime/configuration";
constexpr std::string_view kAccountCatalogPath = "/v0/agent/subscription-runtime/catalog";
constexpr std::string_view kTurnPath = "/v0/agent/subscription-runtime/turn";
constexpr std::string_view kActionPath = "/v0/agent/local-runtime/";

}  // namespace

std::string_view path_segment(LocalRuntimeAction action) {
    switch (action) {
        case LocalRuntimeAction::Tool: return "tool";
        case LocalRuntimeAction::Frames: return "frames";
        case LocalRuntimeAction::Record: return "record";
        case LocalRuntimeAction::Hold: return "hold";
    }
    return "tool";
}

json::Result<std::string> write_turn_input(const SubscriptionTurnInput& input) {
    // The chat input's members come first, in their own order and written
    // flattened into this object; the two subscription keys follow them.
    auto chat = agent::ChatInputBody::from_request(input.request).to_flattened_text();
    if (!chat) return chat;
    std::string text = "{" + *chat;
    const auto add = [&text](std::string_view key, std::string_view value) -> json::Result<void> {
        auto written = json::to_text(std::string(value));
        if (!written) return std::unexpected(std::move(written.error()));
        text += ",\"" + std::string(key) + "\":" + *written;
        return {};
    };
    if (input.subscription_account_key) {
        if (auto added = add("subscription_account_key", *input.subscription_account_key); !added) {
            return std::unexpected(std::move(added.error()));
        }
    }
    if (input.subscription_catalog_lease) {
        if (auto added = add("subscription_catalog_lease", *input.subscription_catalog_lease); !added) {
            return std::unexpected(std::move(added.error()));
        }
    }
    return text + "}";
}

json::Result<SubscriptionTurn> read_turn(std::string_view bytes) { return json::from_text<SubscriptionTurn>(bytes); }

runtime::Task<std::expected<tavik::subscription_runtime::ServerConfiguration, ServerError>> subscription_configuration(
    const TavikServerClient& client, AccountBearer account) {
    std::string locale = "en";
    std::string method = "GET";
    std::string path(kConfigurationPath);
    auto answer = co_await local_runtime::send_for_account(client, std::move(account), std::move(locale),
                                                           std::move(method), std::move(path), std::nullopt,
                                                           local_runtime::PostOptions{});
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<tavik::subscription_runtime::ServerConfiguration>(*answer);
}

runtime::Task<std::expected<tavik::subscription_runtime::catalog::PublishedAccountCatalog, ServerError>>
subscription_account_catalog(const TavikServerClient& client, AccountBearer account, const std::string& account_key,
                             const std::vector<tavik::subscription_runtime::AccountModel>& models) {
    std::string locale = "en";
    std::string method = "POST";
    std::string path(kAccountCatalogPath);
    nlohmann::json body = nlohmann::json::object();
    body["account_key"] = account_key;
    body["models"] = tavik::subscription_runtime::models_value(models);
    auto answer = co_await local_runtime::send_for_account(client, std::move(account), std::move(locale),
                                                           std::move(method), std::move(path), std::move(body),
                                                           local_runtime::PostOptions{});
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<tavik::subscription_runtime::catalog::PublishedAccountCatalog>(*answer);
}

runtime::Task<std::expected<SubscriptionTurn, ServerError>> subscription_turn(const TavikServerClient& client,
                                                                              AccountBearer account,
                                                                              SubscriptionTurnInput input) {
    // Written before anything is sent: a body that cannot be written sends
    // nothing.
    auto text = write_turn_input(input);
    if (!text) co_return std::unexpected(ServerError::from_json(text.error()));
    auto fresh = co_await client.steering_account_bearer(account, input.request.locale_or_default());
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    AccountBearer target = account;
    target.access_token = fresh->access_token;
    Request request = teams::account_request(target, "POST", kTurnPath);
    request.timeout = kTurnTimeout;
    request.json_body = std::move(*text);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const bool current = co_await client.account_bearer_is_current(account);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());
    co_return agent::decode_ok<SubscriptionTurn>(*answer);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> subscription_runtime_action(
    const TavikServerClient& client, AccountBearer account, LocalRuntimeAction action, nlohmann::json body) {
    std::string locale = "en";
    std::string method = "POST";
    std::string path = std::string(kActionPath) + std::string(path_segment(action));
    local_runtime::PostOptions options;
    options.headers.emplace_back("X-Tavik-Video-Label-Ids", "1");
    options.timeout = kActionTimeout;
    auto answer = co_await local_runtime::send_for_account(client, std::move(account), std::move(locale),
                                                           std::move(method), std::move(path), std::move(body),
                                                           std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<nlohmann::json>(*answer);
}

}  // namespace tavik::server::subscription_runtime

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::subscription_runtime::SubscriptionTurn);
