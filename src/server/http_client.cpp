#include "server/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavik::server {

namespace {

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Body {
    std::string text;
    bool truncated = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    const std::size_t room = HttpClient::kMaxResponseBytes - body->text.size();
    if (bytes > room) {
        body->text.append(data, room);
        body->truncated = true;
        return bytes;  // the rest is dropped, the transfer itself is fine
    }
    body->text.append(data, bytes);
    return bytes;
}

}  // namespace

bool may_carry_bearer(std::string_view url) {
    ensure_curl_global();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    const std::string scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text == "https") return true;
    if (scheme_text != "http") return false;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const std::string host_text(host);
    curl_free(host);
    if (host_text == "localhost" || host_text == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host_text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::expected<HttpClient, std::string> HttpClient::create() {
    ensure_curl_global();
    std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
    if (!probe) return std::unexpected(std::string("the HTTP client could not be initialised"));
    return HttpClient();
}

std::expected<HttpResponse, std::string> HttpClient::post_json(const std::string& url, std::string_view bearer,
                                                               const std::string& json_body) const {
    return perform(url, bearer, &json_body, {});
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url, std::string_view bearer,
                                                         const Headers& headers) const {
    return perform(url, bearer, nullptr, headers);
}

std::expected<HttpResponse, std::string> HttpClient::del(const std::string& url, std::string_view bearer) const {
    return perform(url, bearer, nullptr, {}, "DELETE");
}

// A POST of `json_body`, or a GET when there is none; `custom_method`
// replaces the GET's method word.
std::expected<HttpResponse, std::string> HttpClient::perform(const std::string& url, std::string_view bearer,
                                                             const std::string* json_body,
                                                             const Headers& extra_headers,
                                                             const char* custom_method) const {
    if (!bearer.empty() && !may_carry_bearer(url)) {
        return std::unexpected("refusing to send credentials over plain http to a host that is not loopback: " +
                               url);
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("the HTTP client could not be initialised"));
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    if (json_body != nullptr) add_header("Content-Type: application/json");
    for (const auto& [name, value] : extra_headers) add_header(name + ": " + value);
    if (!bearer.empty()) add_header("Authorization: Bearer " + std::string(bearer));

    Body body;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count() * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count() * 1000));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (json_body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (custom_method != nullptr) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom_method);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body.text);
    return response;
}

}  // namespace tavik::server
