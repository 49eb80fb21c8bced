#pragma once
// The product server's part in subscription turns: the runtime
// configuration it publishes, the local-runtime actions of a direct
// subscription turn, and the records of a subscription turn request.
//
// Both calls are bound to the captured account: its server, a fresh bearer
// of that same account, and the answer dropped (AuthSessionChanged) when the
// signed-in account changed meanwhile, before its status is looked at. One
// attempt each; only 200 is success.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/local_runtime.hpp"
#include "server/server_error.hpp"
#include "subscription_runtime/account_models.hpp"
#include "subscription_runtime/catalog.hpp"
#include "subscription_runtime/server_configuration.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::subscription_runtime {

enum class LocalRuntimeAction { Tool, Frames, Record, Hold };
std::string_view path_segment(LocalRuntimeAction action);

// The body of a subscription turn: the chat input's keys at the top level,
// then the account key and the catalogue lease, each left out when absent.
struct SubscriptionTurnInput {
    const agent::AgentChatStreamRequest& request;
    std::optional<std::string_view> subscription_account_key;
    std::optional<std::string_view> subscription_catalog_lease;
};
json::Result<std::string> write_turn_input(const SubscriptionTurnInput& input);

struct SubscriptionTurn {
    tavik::subscription_runtime::ServerModel route;
    local_runtime::LocalRuntimeTurn turn;
    std::vector<nlohmann::json> input;
};
json::Result<SubscriptionTurn> read_turn(std::string_view bytes);

inline constexpr std::chrono::seconds kActionTimeout{65};

// POST /v0/agent/subscription-runtime/catalog: the catalogue the server
// publishes for an imported Codex CLI account, given the models the provider
// lists for it. No time limit of its own, no retry.
runtime::Task<std::expected<tavik::subscription_runtime::catalog::PublishedAccountCatalog, ServerError>>
subscription_account_catalog(const TavikServerClient& client, AccountBearer account, const std::string& account_key,
                             const std::vector<tavik::subscription_runtime::AccountModel>& models);

// GET /v0/agent/subscription-runtime/configuration (the client's default
// limit).
runtime::Task<std::expected<tavik::subscription_runtime::ServerConfiguration, ServerError>> subscription_configuration(
    const TavikServerClient& client, AccountBearer account);
// POST /v0/agent/subscription-runtime/turn: opens a server-recorded turn
// for the captured account, 30 s, the body as `write_turn_input` writes it.
inline constexpr std::chrono::seconds kTurnTimeout{30};
runtime::Task<std::expected<SubscriptionTurn, ServerError>> subscription_turn(const TavikServerClient& client,
                                                                              AccountBearer account,
                                                                              SubscriptionTurnInput input);

// POST /v0/agent/local-runtime/<action> with "X-Tavik-Video-Label-Ids: 1",
// 65 s; the 200 answer's JSON unchanged (an empty body does not decode).
runtime::Task<std::expected<nlohmann::json, ServerError>> subscription_runtime_action(
    const TavikServerClient& client, AccountBearer account, LocalRuntimeAction action, nlohmann::json body);

}  // namespace tavik::server::subscription_runtime

namespace tavik::json {

template <>
struct Codec<server::subscription_runtime::SubscriptionTurn>
    : Record<server::subscription_runtime::SubscriptionTurn, "SubscriptionTurn"> {
    using T = server::subscription_runtime::SubscriptionTurn;
    static constexpr auto fields =
        std::tuple{field<"route">(&T::route), field<"turn">(&T::turn), field<"input">(&T::input)};
};

}  // namespace tavik::json

// Compiled once, in subscription_runtime.cpp.
TAVIK_JSON_EXTERN(tavik::server::subscription_runtime::SubscriptionTurn);
