#include "ai_studio/zervq_pipeline.hpp"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/form_urlencoded.hpp"

namespace tavik::commands::zervq_pipeline {

namespace {

constexpr std::string_view kPrivateOriginOnly = "Zerv-Q PoC requires a private IP origin without credentials";
constexpr std::array<std::string_view, 4> kTransportHeaders{"host", "cookie", "connection", "content-length"};
constexpr std::array<std::string_view, 5> kMethods{"GET", "PUT", "POST", "PATCH", "DELETE"};

bool private_ipv4(const std::array<std::uint8_t, 4>& a) {
    return a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 168);
}

bool private_ipv6(const std::array<std::uint8_t, 16>& a) {
    if ((a[0] & 0xFE) == 0xFC) return true;  // fc00::/7, unique local
    for (std::size_t i = 0; i < 15; ++i) {
        if (a[i] != 0) return false;
    }
    return a[15] == 1;  // ::1
}

bool private_ip_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        std::array<std::uint8_t, 16> v6{};
        return ::inet_pton(AF_INET6, host.c_str(), v6.data()) == 1 && private_ipv6(v6);
    }
    std::array<std::uint8_t, 4> v4{};
    return ::inet_pton(AF_INET, host.c_str(), v4.data()) == 1 && private_ipv4(v4);
}

bool same_origin(const utils::Url& a, const utils::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string upper_free_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// RFC 9110 token characters: what a header name may be made of.
bool header_name_ok(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// No line break or NUL: those would let a value start a header of its own.
bool header_value_ok(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::expected<std::string, std::string> scalar_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    return std::unexpected(std::string("Query values must be scalar"));
}

}  // namespace

std::expected<utils::Url, std::string> endpoint(std::string_view base_url, std::string_view path) {
    auto base = utils::parse_url(base_url);
    if (!base) return std::unexpected(std::move(base.error()));
    const bool allowed = base->host && private_ip_host(*base->host) &&
                         (base->scheme == "http" || base->scheme == "https") && base->username.empty() &&
                         base->password.empty() && !base->query && !base->fragment && base->pathname() == "/";
    if (!allowed) return std::unexpected(std::string(kPrivateOriginOnly));
    // The path is taken as a path only: "?" and "#" in it are escaped, as
    // setting a URL's path does.
    std::string escaped;
    for (const char c : path) {
        if (c == '?') {
            escaped += "%3F";
        } else if (c == '#') {
            escaped += "%23";
        } else {
            escaped.push_back(c);
        }
    }
    if (escaped.empty() || escaped.front() != '/') escaped.insert(escaped.begin(), '/');
    auto with_path = utils::parse_url(escaped, &*base);
    if (!with_path) return std::unexpected(std::move(with_path.error()));
    return with_path;
}

std::expected<server::HttpClient, std::string> client() {
    server::HttpSettings settings;
    settings.user_agent = server::user_agent();
    settings.connect_timeout = std::chrono::seconds(5);
    settings.total_timeout = std::chrono::seconds(60);
    settings.return_redirects = true;
    settings.use_proxy = false;
    return server::HttpClient::create(std::move(settings));
}

std::expected<PipelineRequest, std::string> http_request(std::string_view base_url,
                                                         const nlohmann::json& description) {
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!description.is_object()) return nullptr;
        auto it = description.find(key);
        return it == description.end() ? nullptr : &*it;
    };

    const nlohmann::json* path_value = member("path");
    if (path_value == nullptr || !path_value->is_string()) return std::unexpected(std::string("Missing request path"));
    const std::string path = path_value->get<std::string>();
    if (path.empty() || path.front() != '/' || path.starts_with("//") || path.find_first_of("\\#") != std::string::npos) {
        return std::unexpected(std::string("Expected a relative API path"));
    }

    auto base = endpoint(base_url, "/");
    if (!base) return std::unexpected(std::move(base.error()));
    auto url = utils::parse_url(path, &*base);
    if (!url) return std::unexpected(std::move(url.error()));
    if (!same_origin(*url, *base)) return std::unexpected(std::string("Request cannot change API origin"));

    if (const nlohmann::json* query = member("query"); query != nullptr && query->is_object() && !query->empty()) {
        utils::FormPairs pairs;
        for (const auto& [key, value] : query->items()) {  // object members come in ascending key order
            auto text = scalar_text(value);
            if (!text) return std::unexpected(std::move(text.error()));
            pairs.emplace_back(key, std::move(*text));
        }
        std::string encoded = utils::form_urlencode(pairs);
        url->query = (url->query && !url->query->empty()) ? *url->query + "&" + encoded : encoded;
    }

    const nlohmann::json* method_value = member("method");
    if (method_value == nullptr || !method_value->is_string()) return std::unexpected(std::string("Missing HTTP method"));
    const std::string method = method_value->get<std::string>();
    bool known = false;
    for (std::string_view m : kMethods) known = known || m == method;
    if (!known) return std::unexpected(std::string("Unsupported HTTP method"));

    auto http = client();
    if (!http) return std::unexpected(std::move(http.error()));
    server::Request request;
    request.method = method;
    request.url = url->href();

    if (const nlohmann::json* headers = member("headers"); headers != nullptr && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            const std::string lower = upper_free_lower(name);
            for (std::string_view managed : kTransportHeaders) {
                if (lower == managed) return std::unexpected(std::string("Transport-managed header cannot be set"));
            }
            if (!value.is_string()) return std::unexpected(std::string("Headers must be strings"));
            const std::string text = value.get<std::string>();
            if (!header_name_ok(name)) return std::unexpected(std::string("Invalid header name"));
            if (!header_value_ok(text)) return std::unexpected(std::string("Invalid header value"));
            request.headers.emplace_back(name, text);
        }
    }

    if (const nlohmann::json* body = member("body"); body != nullptr) {
        std::string text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (text.size() > kMaxBodyBytes) return std::unexpected(std::string("HTTP body exceeds 2 MiB"));
        request.json_body = std::move(text);
    }
    return PipelineRequest{std::move(*http), std::move(request)};
}

}  // namespace tavik::commands::zervq_pipeline
