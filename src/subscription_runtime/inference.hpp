#pragma once
// One agent round on the user's subscription: the round the product server
// routed to an account, checked and turned into a streamed "responses"
// request to the provider base that account belongs to, and its event
// stream read to completion under the turn's cancel flag and deadline.
//
// An app sign-in goes to the API resource with only its bearer token; an
// imported Codex CLI login goes to the ChatGPT backend with its account
// headers. The account must match the transport it is sent through, so one
// account's token is never sent to the other base. Provider error bodies
// are read only for the two plan-sharing codes, bounded to 64 KiB, and
// never shown. Nothing is retried.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "subscription_runtime/cancel_flag.hpp"
#include "subscription_runtime/inference_account.hpp"
#include "subscription_runtime/inference_error.hpp"
#include "subscription_runtime/inference_http.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/response_stream.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {

struct InferenceRequest {
    std::string model;
    std::string instructions;
    std::vector<nlohmann::json> input;
    std::vector<nlohmann::json> tools;
    std::optional<std::string> reasoning_effort;

    // `RequestUnverified` unless the round is one we can send: a model name
    // without white space or controls, some input and none of it a system
    // message or audio or video, namespace tools of functions only.
    static std::expected<InferenceRequest, InferenceError> from_server_route(
        std::string model, std::string instructions, std::vector<nlohmann::json> input,
        std::vector<nlohmann::json> tools, std::optional<std::string> reasoning_effort);

    // Members sorted by key; "store" false, "stream" true.
    nlohmann::json body() const;
};

// Whether an input item (or one nested in its content) is audio or video.
bool unsupported_input(const nlohmann::json& item);

// Whether a model name holds a white-space or control character.
bool has_space_or_control(std::string_view text);
// A provider's label the page may show: at most 256 bytes of UTF-8 with
// something besides white space and no control character.
bool usable_label(std::string_view text);

// The judgement of an answer's head and, for a refusal, its bounded body.
std::expected<void, InferenceError> judge_refusal(long status, std::string_view body);
// Whether a 200 answer's content type is an event stream; without one,
// only the ChatGPT backend is believed.
bool event_stream_type(std::optional<std::string_view> content_type, bool chatgpt_backend);

inline constexpr std::size_t kErrorBodyLimit = 65536;

using StreamEventHandler = std::function<void(const StreamEvent&)>;

class InferenceTransport {
public:
    static std::expected<InferenceTransport, InferenceError> for_account(const InferenceAccount& account,
                                                                         const ProviderEndpoints& endpoints);
    // `RequestUnverified` for a base that would carry a bearer token over
    // plain http to anything but this machine.
    static std::expected<InferenceTransport, InferenceError> at(utils::Url base);

    const utils::Url& base() const { return base_; }
    bool chatgpt_backend() const { return chatgpt_backend_; }

    // The request's header lines for the account, or `RequestUnverified`
    // when the account belongs to the other base.
    std::expected<std::vector<Secret>, InferenceError> authorize(const InferenceAccount& account) const;
    // The URL of a reference ("responses", "models", "../wham/usage").
    std::expected<std::string, InferenceError> resolve(std::string_view reference) const;

    // A GET of `reference` whose 200 body (at most `limit` bytes) is
    // returned; every other answer is judged as a refusal.
    std::expected<Secret, InferenceError> get_bounded(const InferenceAccount& account, std::string_view reference,
                                                      std::size_t limit, std::chrono::milliseconds timeout,
                                                      std::vector<Secret> extra_headers = {}) const;

    // Blocking; `infer` runs it on the blocking pool.
    std::expected<CompletedResponse, InferenceError> infer_blocking(
        const InferenceAccount& account, const InferenceRequest& request, const CancelReceiver& cancel,
        std::chrono::steady_clock::time_point deadline, const StreamEventHandler& on_event) const;
    runtime::Task<std::expected<CompletedResponse, InferenceError>> infer(
        InferenceAccount account, InferenceRequest request, CancelReceiver cancel,
        std::chrono::steady_clock::time_point deadline, StreamEventHandler on_event) const;

private:
    InferenceTransport(utils::Url base, bool chatgpt_backend) : base_(std::move(base)), chatgpt_backend_(chatgpt_backend) {}

    utils::Url base_;
    bool chatgpt_backend_ = false;
};

}  // namespace tavik::subscription_runtime
