#pragma once
// The product-server client's HTTP client over libcurl. Only http and https
// are spoken, redirects are not followed (a bearer token must never follow a
// redirect to another host), TLS certificates are always verified, and a
// bearer token travels only over https or plain http to a loopback host.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::server {

struct HttpResponse {
    long status = 0;
    std::string body;  // at most HttpClient::kMaxResponseBytes
};

class HttpClient {
public:
    static constexpr std::size_t kMaxResponseBytes = 1 << 20;

    // Fails with the client's error text when libcurl cannot be set up.
    static std::expected<HttpClient, std::string> create();

    // One POST of `json_body` ("application/json") with `Authorization:
    // Bearer <bearer>` when `bearer` is not empty. Blocking: run it on the
    // blocking pool. Fails with the HTTP client's error description when no
    // response arrives, or when the address may not carry a bearer token.
    std::expected<HttpResponse, std::string> post_json(const std::string& url, std::string_view bearer,
                                                       const std::string& json_body) const;
    // One GET, with the bearer as above and `headers` ("Name", "value").
    using Headers = std::vector<std::pair<std::string, std::string>>;
    std::expected<HttpResponse, std::string> get(const std::string& url, std::string_view bearer,
                                                 const Headers& headers = {}) const;
    // One DELETE without a body, with the bearer as above.
    std::expected<HttpResponse, std::string> del(const std::string& url, std::string_view bearer) const;

    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds total_timeout{30};

private:
    HttpClient() = default;
    std::expected<HttpResponse, std::string> perform(const std::string& url, std::string_view bearer,
                                                     const std::string* json_body, const Headers& headers,
                                                     const char* custom_method = nullptr) const;
};

// Whether a bearer token may be sent to `url`: https anywhere, http only to
// a loopback host (127.0.0.0/8, ::1, localhost).
bool may_carry_bearer(std::string_view url);

}  // namespace tavik::server
