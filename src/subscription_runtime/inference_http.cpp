#include "subscription_runtime/inference_http.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "subscription_runtime/provider_curl.hpp"
#include "utils/text.hpp"

namespace tavik::subscription_runtime {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    const InferenceHttpRequest* request = nullptr;
    InferenceSink* sink = nullptr;
    long status = 0;
    std::optional<std::string> content_type;
    bool head_sent = false;
    bool stopped = false;
    bool cancelled = false;
    bool past_deadline = false;
};

// Cancellation and the deadline are looked at before anything is sent, at
// every progress tick and before each chunk is handed on.
bool must_stop(Transfer& t) {
    if (t.request->cancel != nullptr && t.request->cancel->cancelled()) t.cancelled = true;
    if (!t.cancelled && t.request->deadline && Clock::now() >= *t.request->deadline) t.past_deadline = true;
    return t.cancelled || t.past_deadline;
}

std::size_t inference_http_on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Every status line (an interim 100 as well) starts a new answer.
    if (const std::optional<long> status = provider_curl::status_line(line)) {
        t->status = *status;
        t->content_type.reset();
    } else if (provider_curl::starts_with_ci(line, "content-type:")) {
        if (!t->content_type) t->content_type = std::string(utils::trim_ascii_space(line.substr(13)));
    }
    return bytes;
}

bool send_head(Transfer& t) {
    if (t.head_sent) return true;
    t.head_sent = true;
    if (!t.sink->head(t.status, t.content_type ? std::optional<std::string_view>(*t.content_type) : std::nullopt)) {
        t.stopped = true;
        return false;
    }
    return true;
}

std::size_t inference_http_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (must_stop(*t) || !send_head(*t)) return 0;
    if (!t->sink->chunk(std::string_view(data, bytes))) {
        t->stopped = true;
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return must_stop(*static_cast<Transfer*>(user)) ? 1 : 0;
}

}  // namespace

InferenceHttpEnd send_inference_request(const InferenceHttpRequest& request, InferenceSink& sink) {
    Transfer t;
    t.request = &request;
    t.sink = &sink;
    if (must_stop(t)) return t.cancelled ? InferenceHttpEnd::Cancelled : InferenceHttpEnd::Deadline;

    provider_curl::Easy handle = provider_curl::make_easy();
    if (!handle) return InferenceHttpEnd::Failed;
    CURL* h = handle.get();

    provider_curl::HeaderList headers;
    headers.add("Expect:");
    for (const Secret& line : request.headers) {
        std::string text(line.expose());
        headers.add(text.c_str());
        wipe_text(text);
    }

    provider_curl::set_common_options(h, request.url.c_str(), request.https_only);
    if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.method == "POST") {
        headers.add("Content-Type: application/json");
        const std::string_view body = request.json_body ? std::string_view(*request.json_body) : std::string_view();
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &inference_http_on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &inference_http_on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(h);
    // The list holds copies of the header lines, the bearer among them.
    headers.wipe();
    if (t.cancelled) return InferenceHttpEnd::Cancelled;
    if (t.past_deadline) return InferenceHttpEnd::Deadline;
    if (t.stopped) return InferenceHttpEnd::Stopped;
    if (code != CURLE_OK) return InferenceHttpEnd::Failed;
    // A body-less answer still has a head for the sink to judge.
    if (!send_head(t)) return InferenceHttpEnd::Stopped;
    return InferenceHttpEnd::Complete;
}

}  // namespace tavik::subscription_runtime
