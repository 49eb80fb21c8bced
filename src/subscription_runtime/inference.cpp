#include "subscription_runtime/inference.hpp"

#include <algorithm>

#include "subscription_runtime/credential_document.hpp"

namespace tavik::subscription_runtime {

namespace {

using Json = nlohmann::json;
using InferenceKind = InferenceError::Kind;

std::unexpected<InferenceError> fail(InferenceKind kind) { return std::unexpected(InferenceError::of(kind)); }

// The next code point of UTF-8 text, or nothing for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    const std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    i += len;
    return cp;
}

bool white_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool non_empty_string(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool function_tool(const Json& tool) {
    if (!tool.is_object() || tool.value("type", Json()) != "function" || !non_empty_string(tool, "name")) return false;
    auto parameters = tool.find("parameters");
    if (parameters == tool.end() || !parameters->is_object()) return false;
    auto deferred = tool.find("defer_loading");
    return deferred == tool.end() || *deferred != true;
}

bool namespace_tool(const Json& tool) {
    if (!tool.is_object() || tool.value("type", Json()) != "namespace") return false;
    if (!non_empty_string(tool, "description") || !non_empty_string(tool, "name")) return false;
    auto tools = tool.find("tools");
    return tools != tool.end() && tools->is_array() && !tools->empty() &&
           std::all_of(tools->begin(), tools->end(), function_tool);
}

bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// A header value may not break out of its line.
bool header_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

Secret header(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    return Secret(std::move(line));
}

// Collects the body of a refusal, or of a 200 answer the caller wants
// whole, into a buffer reserved once so it is never copied on growth.
class BoundedBody {
public:
    explicit BoundedBody(std::size_t limit) : limit_(limit) { bytes_.reserve(limit); }
    ~BoundedBody() { wipe_text(bytes_); }
    BoundedBody(const BoundedBody&) = delete;
    BoundedBody& operator=(const BoundedBody&) = delete;

    bool append(std::string_view chunk) {
        if (chunk.size() > limit_ - bytes_.size()) return false;
        bytes_.append(chunk);
        return true;
    }
    std::string_view bytes() const { return bytes_; }
    Secret take() {
        Secret out(std::move(bytes_));
        bytes_.clear();
        return out;
    }

private:
    std::size_t limit_;
    std::string bytes_;
};

// The answer to one request, judged as it arrives.
class AnswerSink : public InferenceSink {
public:
    AnswerSink(bool chatgpt_backend, std::size_t ok_limit, const StreamEventHandler* on_event)
        : chatgpt_backend_(chatgpt_backend), on_event_(on_event), ok_body_(on_event ? 0 : ok_limit),
          error_body_(kErrorBodyLimit) {}

    bool head(long status, std::optional<std::string_view> content_type) override {
        status_ = status;
        if (status == 401) return refuse(InferenceError::of(InferenceKind::ReconnectAccount));
        if (status == 200 && on_event_ != nullptr && !event_stream_type(content_type, chatgpt_backend_)) {
            return refuse(InferenceError::of(InferenceKind::InvalidReply));
        }
        return true;
    }

    bool chunk(std::string_view bytes) override {
        if (status_ != 200) return error_body_.append(bytes) || refuse(InferenceError::of(InferenceKind::InvalidReply));
        if (on_event_ == nullptr) return ok_body_.append(bytes) || refuse(InferenceError::of(InferenceKind::InvalidReply));
        auto events = stream_.feed(bytes);
        if (!events) return refuse(InferenceError::from(events.error()));
        for (const StreamEvent& event : *events) (*on_event_)(event);
        return true;
    }

    // The outcome once the transfer has ended as `end` says.
    std::optional<InferenceError> refusal(InferenceHttpEnd end) {
        if (refusal_) return refusal_;
        if (end == InferenceHttpEnd::Cancelled) return InferenceError::of(InferenceKind::RequestCancelled);
        if (end == InferenceHttpEnd::Deadline) return InferenceError::of(InferenceKind::BudgetReached);
        if (end != InferenceHttpEnd::Complete) return InferenceError::of(InferenceKind::Interrupted);
        if (status_ != 200) {
            auto judged = judge_refusal(status_, error_body_.bytes());
            return judged ? std::optional<InferenceError>(InferenceError::of(InferenceKind::InvalidReply)) : judged.error();
        }
        return std::nullopt;
    }

    ResponseStream& stream() { return stream_; }
    BoundedBody& body() { return ok_body_; }

private:
    bool refuse(InferenceError error) {
        if (!refusal_) refusal_ = error;
        return false;
    }

    bool chatgpt_backend_;
    const StreamEventHandler* on_event_;
    long status_ = 0;
    ResponseStream stream_;
    BoundedBody ok_body_;
    BoundedBody error_body_;
    std::optional<InferenceError> refusal_;
};

}  // namespace

bool has_space_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> cp = next_code_point(text, i);
        if (!cp || white_space(*cp) || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return true;
    }
    return false;
}

bool usable_label(std::string_view text) {
    if (text.size() > 256) return false;
    bool visible = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> cp = next_code_point(text, i);
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
        visible = visible || !white_space(*cp);
    }
    return visible;
}

bool unsupported_input(const Json& item) {
    if (!item.is_object()) return false;
    if (auto type = item.find("type"); type != item.end() && (*type == "input_audio" || *type == "input_video")) {
        return true;
    }
    auto content = item.find("content");
    return content != item.end() && content->is_array() &&
           std::any_of(content->begin(), content->end(), [](const Json& part) { return unsupported_input(part); });
}

std::expected<InferenceRequest, InferenceError> InferenceRequest::from_server_route(
    std::string model, std::string instructions, std::vector<Json> input, std::vector<Json> tools,
    std::optional<std::string> reasoning_effort) {
    const bool valid =
        !model.empty() && !has_space_or_control(model) && !input.empty() &&
        std::none_of(input.begin(), input.end(),
                     [](const Json& item) {
                         return (item.is_object() && item.value("role", Json()) == "system") || unsupported_input(item);
                     }) &&
        std::all_of(tools.begin(), tools.end(), namespace_tool) && (!reasoning_effort || !reasoning_effort->empty());
    if (!valid) return fail(InferenceKind::RequestUnverified);
    return InferenceRequest{std::move(model), std::move(instructions), std::move(input), std::move(tools),
                            std::move(reasoning_effort)};
}

Json InferenceRequest::body() const {
    Json body = {{"model", model},
                 {"instructions", instructions},
                 {"input", Json(input)},
                 {"tools", Json(tools)},
                 {"store", false},
                 {"stream", true}};
    if (reasoning_effort) body["reasoning"] = {{"effort", *reasoning_effort}};
    return body;
}

std::expected<void, InferenceError> judge_refusal(long status, std::string_view body) {
    if (status == 401) return fail(InferenceKind::ReconnectAccount);
    if (status == 200) return {};
    const Json document = Json::parse(body, nullptr, false);
    if (!document.is_discarded()) {
        const Json::json_pointer where("/error/code");
        if (document.contains(where) && document.at(where).is_string()) {
            const std::string& code = document.at(where).get_ref<const std::string&>();
            if (code == "subscription_sharing_usage_unavailable") {
                return std::unexpected(InferenceError::from(StreamError::PlanSharingUnavailable));
            }
            if (code == "subscription_sharing_usage_limit_exceeded") {
                return std::unexpected(InferenceError::from(StreamError::PlanLimitReached));
            }
        }
    }
    if (status == 429) return fail(InferenceKind::RateLimited);
    InferenceError rejected = InferenceError::of(InferenceKind::HttpRejected);
    rejected.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    return std::unexpected(rejected);
}

bool event_stream_type(std::optional<std::string_view> content_type, bool chatgpt_backend) {
    if (!content_type) return chatgpt_backend;
    for (const char c : *content_type) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
    }
    std::string_view media = content_type->substr(0, content_type->find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    constexpr std::string_view kEventStream = "text/event-stream";
    return media.size() == kEventStream.size() &&
           std::equal(media.begin(), media.end(), kEventStream.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

std::expected<InferenceTransport, InferenceError> InferenceTransport::for_account(const InferenceAccount& account,
                                                                                  const ProviderEndpoints& endpoints) {
    auto base = utils::parse_url(account.codex() ? endpoints.chatgpt_backend : endpoints.api_resource);
    if (!base) return fail(InferenceKind::RequestUnverified);
    auto transport = at(*std::move(base));
    if (transport) transport->chatgpt_backend_ = account.codex();
    return transport;
}

std::expected<InferenceTransport, InferenceError> InferenceTransport::at(utils::Url base) {
    const bool https = base.scheme == "https";
    if (!https && base.scheme != "http") return fail(InferenceKind::RequestUnverified);
    if (!base.host || base.host->empty() || (!https && !loopback_host(*base.host))) return fail(InferenceKind::RequestUnverified);
    return InferenceTransport(std::move(base), false);
}

std::expected<std::vector<Secret>, InferenceError> InferenceTransport::authorize(const InferenceAccount& account) const {
    if (account.codex() != chatgpt_backend_) return fail(InferenceKind::RequestUnverified);
    if (account.bearer().empty() || !header_safe(account.bearer().expose())) return fail(InferenceKind::RequestUnverified);
    std::vector<Secret> lines;
    std::string bearer = "Bearer ";
    bearer.append(account.bearer().expose());
    lines.push_back(header("Authorization", bearer));
    wipe_text(bearer);
    if (const auto* codex = std::get_if<CodexCredential>(&account.credential)) {
        if (!header_safe(codex->account_id()) || (codex->residency() && !header_safe(*codex->residency()))) {
            return fail(InferenceKind::RequestUnverified);
        }
        lines.push_back(header("ChatGPT-Account-ID", codex->account_id()));
        lines.push_back(header("originator", "tavik"));
        lines.push_back(header("User-Agent", "Tavik/0.80.0"));
        if (codex->residency()) lines.push_back(header("x-openai-internal-codex-residency", *codex->residency()));
    }
    return lines;
}

std::expected<std::string, InferenceError> InferenceTransport::resolve(std::string_view reference) const {
    auto url = utils::parse_url(reference, &base_);
    if (!url) return fail(InferenceKind::RequestUnverified);
    return url->href();
}

std::expected<Secret, InferenceError> InferenceTransport::get_bounded(const InferenceAccount& account,
                                                                      std::string_view reference, std::size_t limit,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::vector<Secret> extra_headers) const {
    auto url = resolve(reference);
    if (!url) return std::unexpected(url.error());
    auto headers = authorize(account);
    if (!headers) return std::unexpected(headers.error());
    InferenceHttpRequest request;
    request.url = std::move(*url);
    request.https_only = base_.scheme == "https";
    request.headers = std::move(*headers);
    request.headers.push_back(header("Accept", "application/json"));
    for (Secret& line : extra_headers) request.headers.push_back(std::move(line));
    request.timeout = timeout;
    AnswerSink sink(chatgpt_backend_, limit, nullptr);
    const InferenceHttpEnd end = send_inference_request(request, sink);
    if (auto refused = sink.refusal(end)) return std::unexpected(*refused);
    return sink.body().take();
}

std::expected<CompletedResponse, InferenceError> InferenceTransport::infer_blocking(
    const InferenceAccount& account, const InferenceRequest& request, const CancelReceiver& cancel,
    std::chrono::steady_clock::time_point deadline, const StreamEventHandler& on_event) const {
    if (cancel.cancelled()) return fail(InferenceKind::RequestCancelled);
    Json body = request.body();
    if (chatgpt_backend_) body["include"] = Json::array({"reasoning.encrypted_content"});
    auto url = resolve("responses");
    if (!url) return std::unexpected(url.error());
    auto headers = authorize(account);
    if (!headers) return std::unexpected(headers.error());
    InferenceHttpRequest http;
    http.method = "POST";
    http.url = std::move(*url);
    http.https_only = base_.scheme == "https";
    http.headers = std::move(*headers);
    http.headers.push_back(header("Accept", "text/event-stream"));
    http.json_body = body.dump();
    http.cancel = &cancel;
    http.deadline = deadline;
    AnswerSink sink(chatgpt_backend_, 0, &on_event);
    const InferenceHttpEnd end = send_inference_request(http, sink);
    // A raised flag wins over an answer that was ready at the same moment.
    if (cancel.cancelled()) return fail(InferenceKind::RequestCancelled);
    if (auto refused = sink.refusal(end)) return std::unexpected(*refused);
    auto completed = std::move(sink.stream()).finish();
    if (!completed) return std::unexpected(InferenceError::from(completed.error()));
    return std::move(*completed);
}

runtime::Task<std::expected<CompletedResponse, InferenceError>> InferenceTransport::infer(
    InferenceAccount account, InferenceRequest request, CancelReceiver cancel,
    std::chrono::steady_clock::time_point deadline, StreamEventHandler on_event) const {
    auto work = [transport = *this, account = std::move(account), request = std::move(request),
                 cancel = std::move(cancel), deadline, on_event = std::move(on_event)] {
        return transport.infer_blocking(account, request, cancel, deadline, on_event);
    };
    std::optional<std::expected<CompletedResponse, InferenceError>> answer;
    try {
        auto running = runtime::spawn_blocking(std::move(work));
        answer.emplace(co_await std::move(running));
    } catch (...) {
        answer.reset();
    }
    if (!answer) co_return fail(InferenceKind::Interrupted);
    co_return std::move(*answer);
}

}  // namespace tavik::subscription_runtime
