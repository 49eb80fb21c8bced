#include "agent/tools/web_request.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include "agent/tools/web_address.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool over = false;
};

std::size_t on_web_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->over = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Hop {
    long status = 0;
    std::string body;
    std::string redirect;  // absolute, when the answer is a redirect
};

std::uint16_t port_of(const utils::Url& url) {
    if (url.port) return *url.port;
    return url.scheme == "https" ? 443 : 80;
}

// The checked addresses of the URL's host: a literal as it stands, a name
// through the resolver, each one passed by the address check.
std::expected<std::vector<std::string>, std::string> pinned_addresses(const utils::Url& url,
                                                                      const RequestOptions& options) {
    const std::string host = url.host.value_or("");
    std::vector<std::string> addresses;
    if (classify_ip(host)) {
        addresses.push_back(host);
    } else {
        auto resolved = options.resolve(host);
        if (!resolved) return std::unexpected("DNS lookup failed: " + resolved.error());
        addresses = std::move(*resolved);
    }
    if (addresses.empty()) return std::unexpected("DNS lookup returned no addresses");
    for (const auto& address : addresses) {
        const bool allowed = options.allowed ? options.allowed(address) : is_public_ip(address);
        if (!allowed) return std::unexpected("DNS resolved to a private or reserved target");
    }
    return addresses;
}

std::expected<Hop, std::string> one_hop(const utils::Url& url, const RequestOptions& options) {
    auto addresses = pinned_addresses(url, options);
    if (!addresses) return std::unexpected(std::move(addresses.error()));

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected("failed to read web response: cannot start a transfer");
    std::unique_ptr<curl_slist, CurlFree> pins;
    const std::string host = url.host.value_or("");
    if (!classify_ip(host)) {
        // The transfer connects only to the addresses checked above: the
        // name is never looked up again.
        std::string entry = fmt::format("{}:{}:", host, port_of(url));
        for (std::size_t i = 0; i < addresses->size(); ++i) {
            const std::string& a = (*addresses)[i];
            if (i > 0) entry += ',';
            entry += a.find(':') != std::string::npos && !a.starts_with('[') ? "[" + a + "]" : a;
        }
        pins.reset(curl_slist_append(nullptr, entry.c_str()));
        if (!pins) return std::unexpected("failed to read web response: out of memory");
    }
    BodySink sink;
    sink.limit = options.max_body;
    std::array<char, CURL_ERROR_SIZE> error{};
    const std::string href = url.href();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, href.c_str());
    if (pins) curl_easy_setopt(c, CURLOPT_RESOLVE, pins.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would resolve the name itself, past the check.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; TavikAgent/1.0)");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long long>(options.timeout.count(), 15000)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_web_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
    const CURLcode rc = curl_easy_perform(c);
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(fmt::format("web response exceeds {} bytes", options.max_body));
    }
    if (rc != CURLE_OK) {
        const std::string why = error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(rc));
        return std::unexpected("failed to read web response: " + why);
    }
    Hop hop;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
    char* redirect = nullptr;
    if (hop.status >= 300 && hop.status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
        hop.redirect = redirect;
    }
    hop.body = std::move(sink.body);
    return hop;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        return std::unexpected(std::string(::gai_strerror(rc)));
    }
    std::vector<std::string> addresses;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (at->ai_family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr;
        if (at->ai_family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr;
        if (raw == nullptr || ::inet_ntop(at->ai_family, raw, text, sizeof text) == nullptr) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::expected<std::string, std::string> request_public_blocking(const utils::Url& url, const RequestOptions& options) {
    utils::Url at = url;
    for (int hops = 0;; ++hops) {
        auto hop = one_hop(at, options);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (!hop->redirect.empty()) {
            if (hops >= kMaxWebRedirects) return std::unexpected("too many redirects");
            auto next = validate_public_http_url(hop->redirect);
            if (!next) return std::unexpected(std::move(next.error()));
            at = std::move(*next);
            continue;
        }
        // A redirect without a usable address is no page either.
        if (hop->status >= 300) return std::unexpected(fmt::format("web request failed with HTTP status {}", hop->status));
        return std::move(hop->body);
    }
}

runtime::Task<std::expected<std::string, std::string>> request_public(utils::Url url, RequestOptions options) {
    // Named before it is awaited: GCC 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto work = [url = std::move(url), options = std::move(options)] { return request_public_blocking(url, options); };
    auto requesting = runtime::spawn_blocking(std::move(work));
    auto answer = co_await std::move(requesting);
    co_return answer;
}

}  // namespace tavik::commands::agent_tools::web
