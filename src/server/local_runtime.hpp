#pragma once
// The local agent runtime endpoints under /v0/agent/local-runtime/: the
// server prepares a local agent's turn, may hold it open at its end, keeps
// its record, and runs server-side tools and frame requests for it.
//
// Every call is one attempt (only 200 counts, 401 and 403 are Unauthorized,
// no refresh). The answers are only read, never written: images pass from
// the answer to the driver as base64 text, never decoded.
//
// Time limits: the turn 30 s; the record the client's default; the hold has
// no total limit (waiting for the server to decide is its purpose) but gives
// up connecting after 10 s; the tool call 65 s; the frames call the client's
// default.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_agent/runtime_tool.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::local_runtime {

struct TurnBudget {
    std::uint32_t rounds = 0;
    double seconds = 0;
    friend bool operator==(const TurnBudget&, const TurnBudget&) = default;
};

struct TurnLimits {
    TurnBudget default_budget;  // "default"
    TurnBudget skill;
    bool skill_now = false;
    friend bool operator==(const TurnLimits&, const TurnLimits&) = default;
};

struct LocalRuntimeImage {
    std::string mime;
    std::string data_b64;
    friend bool operator==(const LocalRuntimeImage&, const LocalRuntimeImage&) = default;
};

struct LocalRuntimeTurn {
    std::string session_id;
    std::string system_prompt;
    std::string message;
    std::vector<LocalRuntimeImage> images;
    std::vector<local_agent::LocalRuntimeTool> tools;
    std::optional<TurnLimits> limits;
    std::vector<std::string> gate_tools;
    std::optional<std::string> tool_result_note;
    friend bool operator==(const LocalRuntimeTurn&, const LocalRuntimeTurn&) = default;
};

struct PreparedSteeringInput {
    std::string message;
    std::vector<LocalRuntimeImage> images;
    friend bool operator==(const PreparedSteeringInput&, const PreparedSteeringInput&) = default;
};

struct ToolResultBody {
    std::string result;
};

struct FrameResultBody {
    std::vector<nlohmann::json> images;
};

struct HoldBody {
    std::optional<std::string> message;
};

inline constexpr std::chrono::seconds kTurnTimeout{30};
inline constexpr std::chrono::seconds kHoldConnectTimeout{10};
inline constexpr std::chrono::seconds kBridgeTimeout{65};

template <class T>
using Answer = runtime::Task<std::expected<T, ServerError>>;
using Client = TavikServerClient;
using agent::AgentChatStreamRequest;

// The configured server with the effective bearer.
Answer<LocalRuntimeTurn> local_runtime_turn(const Client& client, AgentChatStreamRequest request);
// `base` is used as given, `bearer` sent even when empty.
Answer<LocalRuntimeTurn> local_runtime_turn_at(const Client& client, AgentChatStreamRequest request, std::string base,
                                               std::string bearer);
// The captured account's server with a fresh bearer of that account; a turn
// that arrives after the account changed is dropped (AuthSessionChanged).
Answer<LocalRuntimeTurn> local_runtime_turn_for_account(const Client& client, AccountBearer account,
                                                        AgentChatStreamRequest request);
Answer<void> local_runtime_record(const Client& client, std::string session_id, std::string content,
                                  std::vector<nlohmann::json> tools, std::optional<std::string> provider);
// 404: the server offers no hold (no message, no error).
Answer<std::optional<std::string>> local_runtime_hold(const Client& client, std::vector<nlohmann::json> tools,
                                                      std::uint32_t hold);
// The hold and the record for the account that started the turn: its own
// server and a fresh bearer of it. After a sign-out or an account switch
// they fail, so one account's tool calls and transcript never go out under
// another's bearer, and another account's hold never hands the turn its
// next message.
Answer<std::optional<std::string>> local_runtime_hold_for_account(const Client& client, AccountBearer account,
                                                                  std::string locale,
                                                                  std::vector<nlohmann::json> tools,
                                                                  std::uint32_t hold);
Answer<void> local_runtime_record_for_account(const Client& client, AccountBearer account, std::string locale,
                                              std::string session_id, std::string content,
                                              std::vector<nlohmann::json> tools, std::optional<std::string> provider);

// ---- The loopback bridge's blocking handlers ---------------------------

struct ToolOutcome {
    std::string text;
    bool is_error = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};
using ToolHandler = std::function<ToolOutcome(std::string_view name, const nlohmann::json& arguments)>;
using FramesHandler =
    std::function<std::expected<std::vector<nlohmann::json>, std::string>(const std::vector<nlohmann::json>& frames)>;

struct BridgeHandlers {
    std::shared_ptr<const ToolHandler> tool;
    std::shared_ptr<const FramesHandler> frames;
};

// The handler pair of one turn. Each call blocks its thread until the server
// answers; it must come from a plain thread, never from a worker of the
// asynchronous run time (which cannot wait on itself). The tool handler
// answers the server's `result`, or {"error":<display text>} flagged as an
// error; the frames handler posts the first three frames and answers the
// server's `images` or the error's display text.
BridgeHandlers bridge_handlers(platform::AppHandle* app, AgentChatStreamRequest request, std::string session_id);
// The same over a given client (tests, and callers that hold one).
BridgeHandlers bridge_handlers(std::shared_ptr<const Client> client, AgentChatStreamRequest request,
                               std::string session_id);

// Bodies, as the calls send them.
nlohmann::json record_body(std::string content, std::optional<std::string> provider, std::string session_id,
                           std::vector<nlohmann::json> tools);
nlohmann::json hold_body(std::uint32_t hold, std::vector<nlohmann::json> tools);
// Fails when the chat input cannot be written (nothing is then sent).
std::expected<nlohmann::json, ServerError> tool_body(const AgentChatStreamRequest& request, std::string_view session_id,
                                                     std::string_view name, const nlohmann::json& arguments);
nlohmann::json frames_body(const std::vector<nlohmann::json>& frames);

// ---- Shared by the agent runtime calls ----------------------------------

// "Authorization: Bearer <bearer>", also when the bearer is empty (the
// server then answers 401, which the caller reports).
void set_bearer(Request& request, std::string bearer);
// POST of `body` (compact JSON) to the configured server + `path`, with the
// effective bearer.
struct PostOptions {
    Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
};
runtime::Task<std::expected<HttpResponse, ServerError>> post_configured(const Client& client, std::string path,
                                                                        nlohmann::json body, PostOptions options);
// The account-bound frame: a fresh bearer of the captured account
// (steering_account_bearer, its failure unchanged), the captured server +
// `path`, and, once the answer is in, AuthSessionChanged (the answer
// dropped) when the account is no longer the signed-in one.
runtime::Task<std::expected<HttpResponse, ServerError>> send_for_account(const Client& client, AccountBearer account,
                                                                         std::string locale, std::string method,
                                                                         std::string path,
                                                                         std::optional<nlohmann::json> body,
                                                                         PostOptions options);

}  // namespace tavik::server::local_runtime

namespace tavik::json {

template <>
struct Codec<server::local_runtime::TurnBudget> : Record<server::local_runtime::TurnBudget, "TurnBudget"> {
    using T = server::local_runtime::TurnBudget;
    static constexpr auto fields = std::tuple{field<"rounds">(&T::rounds), field<"seconds">(&T::seconds)};
};

template <>
struct Codec<server::local_runtime::TurnLimits> : Record<server::local_runtime::TurnLimits, "TurnLimits"> {
    using T = server::local_runtime::TurnLimits;
    static constexpr auto fields = std::tuple{field<"default">(&T::default_budget), field<"skill">(&T::skill),
                                              field<"skill_now">(&T::skill_now)};
};

template <>
struct Codec<server::local_runtime::LocalRuntimeImage>
    : Record<server::local_runtime::LocalRuntimeImage, "LocalRuntimeImage"> {
    using T = server::local_runtime::LocalRuntimeImage;
    static constexpr auto fields = std::tuple{field<"mime">(&T::mime), field<"data_b64">(&T::data_b64)};
};

template <>
struct Codec<server::local_runtime::LocalRuntimeTurn>
    : Record<server::local_runtime::LocalRuntimeTurn, "LocalRuntimeTurn"> {
    using T = server::local_runtime::LocalRuntimeTurn;
    static constexpr auto fields = std::tuple{
        field<"session_id">(&T::session_id),
        field<"system_prompt">(&T::system_prompt),
        field<"message">(&T::message),
        field<"images">(&T::images).with_default(),
        field<"tools">(&T::tools),
        field<"limits">(&T::limits).skip_if_absent(),
        field<"gate_tools">(&T::gate_tools).with_default(),
        field<"tool_result_note">(&T::tool_result_note).skip_if_absent(),
    };
};

template <>
struct Codec<server::local_runtime::PreparedSteeringInput>
    : Record<server::local_runtime::PreparedSteeringInput, "PreparedSteeringInput"> {
    using T = server::local_runtime::PreparedSteeringInput;
    static constexpr auto fields = std::tuple{field<"message">(&T::message), field<"images">(&T::images)};
};

template <>
struct Codec<server::local_runtime::ToolResultBody> : Record<server::local_runtime::ToolResultBody, "ToolResultBody"> {
    using T = server::local_runtime::ToolResultBody;
    static constexpr auto fields = std::tuple{field<"result">(&T::result)};
};

template <>
struct Codec<server::local_runtime::FrameResultBody>
    : Record<server::local_runtime::FrameResultBody, "FrameResultBody"> {
    using T = server::local_runtime::FrameResultBody;
    static constexpr auto fields = std::tuple{field<"images">(&T::images)};
};

template <>
struct Codec<server::local_runtime::HoldBody> : Record<server::local_runtime::HoldBody, "HoldBody"> {
    using T = server::local_runtime::HoldBody;
    static constexpr auto fields = std::tuple{field<"message">(&T::message).skip_if_absent()};
};

}  // namespace tavik::json

// Compiled once, in local_runtime.cpp.
TAVIK_JSON_EXTERN(tavik::server::local_runtime::TurnBudget);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::TurnLimits);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::LocalRuntimeImage);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::LocalRuntimeTurn);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::PreparedSteeringInput);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::ToolResultBody);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::FrameResultBody);
TAVIK_JSON_EXTERN(tavik::server::local_runtime::HoldBody);
