#include "subscription_runtime/provider_http.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "subscription_runtime/provider_curl.hpp"

namespace tavik::subscription_runtime {

namespace {

struct Exchange {
    const ProviderHttpRequest* request = nullptr;
    long status = 0;
    std::string body;
    bool too_large = false;
    bool skipped = false;  // the body was not wanted and the transfer was ended
};

std::size_t provider_http_on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Every status line (an interim 100 as well) starts a new answer.
    if (const std::optional<long> status = provider_curl::status_line(line)) {
        exchange->status = *status;
        return bytes;
    }
    if (exchange->status == 200 && exchange->request->read_body &&
        provider_curl::starts_with_ci(line, "content-length:")) {
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t declared = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc() && declared > exchange->request->max_body_bytes)) {
            exchange->too_large = true;
            return 0;
        }
        (void)end;
    }
    return bytes;
}

std::size_t provider_http_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange->status != 200 || !exchange->request->read_body) {
        exchange->skipped = true;
        return 0;
    }
    if (bytes > exchange->request->max_body_bytes - exchange->body.size()) {
        exchange->too_large = true;
        return 0;
    }
    if (exchange->body.capacity() < exchange->body.size() + bytes) {
        // Grow by hand so that no reallocation leaves a copy of the tokens
        // behind in freed memory.
        std::string grown;
        grown.reserve(std::min(exchange->request->max_body_bytes,
                               std::max(exchange->body.size() + bytes, exchange->body.capacity() * 2)));
        grown.append(exchange->body);
        wipe_text(exchange->body);
        exchange->body.swap(grown);
    }
    exchange->body.append(data, bytes);
    return bytes;
}

}  // namespace

std::expected<ProviderHttpReply, ProviderHttpFailure> send_provider_request(const ProviderHttpRequest& request) {
    provider_curl::Easy handle = provider_curl::make_easy();
    if (!handle) return std::unexpected(ProviderHttpFailure::Unreachable);
    CURL* h = handle.get();

    Exchange exchange;
    exchange.request = &request;
    provider_curl::HeaderList headers;
    headers.add("Expect:");
    headers.add("Accept: application/json");

    provider_curl::set_common_options(h, request.url.c_str(), request.https_only);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
    if (request.method == "POST") {
        headers.add("Content-Type: application/x-www-form-urlencoded");
        const std::string_view form = request.form ? request.form->expose() : std::string_view();
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl reads the caller's buffer in place: no copy of the form
        // outlives the request.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.data() != nullptr ? form.data() : "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &provider_http_on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &provider_http_on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

    const CURLcode code = curl_easy_perform(h);
    if (exchange.too_large) {
        wipe_text(exchange.body);
        return std::unexpected(ProviderHttpFailure::TooLarge);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK && !(exchange.skipped && status != 0)) {
        wipe_text(exchange.body);
        return std::unexpected(ProviderHttpFailure::Unreachable);
    }
    ProviderHttpReply reply;
    reply.status = status;
    if (status == 200 && request.read_body) reply.body = Secret(std::move(exchange.body));
    wipe_text(exchange.body);
    return reply;
}

}  // namespace tavik::subscription_runtime
