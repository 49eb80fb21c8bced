#include "agent/tools/web_request.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include "agent/tools/web_address.hpp"
#include "utils/http_download.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

struct WebCurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool web_header_text(std::string_view value);
std::optional<std::string> last_web_header(CURL* curl, const char* name);

// Where the body of one attempt goes. Only a 2xx body is kept; the body of
// a redirect or an error page is not read at all.
struct WebBodySink {
    CURL* curl = nullptr;
    const BodySink* out = nullptr;  // none: kept in `body`
    std::string body;
    std::size_t limit = 0;
    std::size_t received = 0;
    bool started = false;
    bool over = false;
    bool skipped = false;   // stopped on purpose: not a page we read
    bool declined = false;  // the body sink did not want this answer
    bool unstored = false;  // the body sink failed to take a piece
};

std::optional<std::string> visible_content_type(CURL* curl) {
    auto type = last_web_header(curl, "Content-Type");
    if (type && !web_header_text(*type)) type.reset();
    return type;
}

// Before the first byte of a 2xx body: an announced length past the bound
// is refused without reading, and the body sink may decline the answer.
bool start_web_body(WebBodySink& sink) {
    sink.started = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) > sink.limit) {
        sink.over = true;
        return false;
    }
    if (sink.out != nullptr && sink.out->start && !sink.out->start(visible_content_type(sink.curl))) {
        sink.declined = true;
        return false;
    }
    return true;
}

std::size_t on_web_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<WebBodySink*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        sink->skipped = true;
        return 0;
    }
    if (!sink->started && !start_web_body(*sink)) return 0;
    // Checked before the piece is taken, so the bound holds however the
    // server announces (or hides) the length.
    if (sink->received + n > sink->limit) {
        sink->over = true;
        return 0;
    }
    sink->received += n;
    if (sink->out != nullptr) {
        if (sink->out->write && !sink->out->write(std::string_view(data, n))) {
            sink->unstored = true;
            return 0;
        }
        return n;
    }
    sink->body.append(data, n);
    return n;
}

bool web_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::string> last_web_header(CURL* curl, const char* name) {
    curl_header* found = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || found == nullptr) return std::nullopt;
    return std::string(found->value != nullptr ? found->value : "");
}

struct HopAnswer {
    long status = 0;
    std::optional<std::string> retry_after;
    std::optional<std::string> location;
    std::optional<std::string> content_type;
    std::string body;
};

// One hop's transfer handle: pinned to the checked addresses, no proxy, no
// automatic redirects. Its attempts reuse it (and its connection).
class HopClient {
public:
    static std::expected<std::unique_ptr<HopClient>, std::string> make(const utils::Url& url, const std::string& host,
                                                                      std::uint16_t port,
                                                                      const std::vector<std::string>& addresses,
                                                                      const RequestOptions& options) {
        auto client = std::unique_ptr<HopClient>(new HopClient);
        client->curl_.reset(curl_easy_init());
        if (!client->curl_) return std::unexpected(std::string("failed to build web client: cannot start a transfer"));
        if (!classify_ip(host)) {
            // The transfer connects only to the addresses checked above:
            // the name is never looked up again.
            std::string entry = fmt::format("{}:{}:", host, port);
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                const std::string& a = addresses[i];
                if (i > 0) entry += ',';
                entry += a.find(':') != std::string::npos && !a.starts_with('[') ? "[" + a + "]" : a;
            }
            client->pins_.reset(curl_slist_append(nullptr, entry.c_str()));
            if (!client->pins_) return std::unexpected(std::string("failed to build web client: out of memory"));
        }
        client->href_ = url.href();
        client->user_agent_ = web_user_agent();
        for (const auto& [name, value] : options.headers) {
            // "Name;" is how the transfer is told to send a header with an
            // empty value ("Name:" would remove it).
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (!client->append_header(line)) {
                return std::unexpected(std::string("failed to build web client: out of memory"));
            }
        }
        const bool post = options.method == WebMethod::post;
        // No "Expect: 100-continue" wait before a larger body.
        if (post && !client->append_header("Expect:")) {
            return std::unexpected(std::string("failed to build web client: out of memory"));
        }
        client->body_ = options.body;
        client->limit_ = options.max_body;
        if (options.body_sink) client->out_ = &*options.body_sink;
        CURL* c = client->curl_.get();
        bool ok = curl_easy_setopt(c, CURLOPT_URL, client->href_.c_str()) == CURLE_OK;
        if (client->pins_) ok = ok && curl_easy_setopt(c, CURLOPT_RESOLVE, client->pins_.get()) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        // A proxy would resolve the name itself, past the check; the
        // environment's proxy variables are ignored as well.
        ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, client->user_agent_.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) ==
                       CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_web_body) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, client->error_.data()) == CURLE_OK;
        if (client->headers_) ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, client->headers_.get()) == CURLE_OK;
        if (post) {
            ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
            ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                        static_cast<curl_off_t>(client->body_.size())) == CURLE_OK;
            ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, client->body_.data()) == CURLE_OK;
        }
        if (!ok) return std::unexpected(std::string("failed to build web client: an option was refused"));
        return client;
    }

    // One request; blocking.
    std::expected<HopAnswer, std::string> send() {
        CURL* c = curl_.get();
        WebBodySink sink;
        sink.curl = c;
        sink.limit = limit_;
        sink.out = out_;
        error_[0] = '\0';
        curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
        const CURLcode rc = curl_easy_perform(c);
        if (sink.over) return std::unexpected(fmt::format("web response exceeds {} bytes", limit_));
        if (sink.declined) return std::unexpected(std::string("web response declined"));
        if (sink.unstored) return std::unexpected(std::string("failed to store web response"));
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.skipped)) {
            const std::string why = error_[0] != '\0' ? std::string(error_.data()) : std::string(curl_easy_strerror(rc));
            if (sink.received > 0) return std::unexpected("failed to read web response: " + why);
            return std::unexpected("web request failed: " + why);
        }
        HopAnswer answer;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        // An empty 2xx body never reaches the write callback: the sink still
        // hears of the answer before it is returned.
        if (answer.status >= 200 && answer.status <= 299 && !sink.started && !start_web_body(sink)) {
            if (sink.over) return std::unexpected(fmt::format("web response exceeds {} bytes", limit_));
            return std::unexpected(std::string("web response declined"));
        }
        answer.content_type = visible_content_type(c);
        answer.retry_after = last_web_header(c, "Retry-After");
        answer.location = last_web_header(c, "Location");
        answer.body = std::move(sink.body);
        return answer;
    }

private:
    HopClient() = default;
    bool append_header(const std::string& line) {
        curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)headers_.release();
        headers_.reset(grown);
        return true;
    }
    std::unique_ptr<CURL, WebCurlFree> curl_;
    std::unique_ptr<curl_slist, WebCurlFree> pins_;
    std::unique_ptr<curl_slist, WebCurlFree> headers_;
    std::string body_;  // the transfer reads it in place
    std::string href_;
    std::string user_agent_;
    std::size_t limit_ = kMaxWebBody;
    const BodySink* out_ = nullptr;  // lives in the request's options
    std::array<char, CURL_ERROR_SIZE> error_{};
};

// A header name is an HTTP token; a value holds no control character, so
// neither can end the header early and start another.
std::optional<std::string> invalid_web_header(const std::vector<WebHeader>& headers) {
    constexpr std::string_view token_marks = "!#$%&'*+-.^_`|~";
    for (const auto& [name, value] : headers) {
        const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || token_marks.find(c) != std::string_view::npos;
        });
        const bool value_ok = std::all_of(value.begin(), value.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b == '\t' || (b >= 0x20 && b != 0x7F);
        });
        if (!name_ok || !value_ok) return name;
    }
    return std::nullopt;
}

bool web_header_named(const WebHeader& header, std::string_view name) {
    return header.first.size() == name.size() &&
           std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool web_same_origin(const utils::Url& a, const utils::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// What the next hop sends after a redirect with `status` from `from` to
// `to`, as browsers do it: a POST answered 301, 302 or 303 becomes a GET
// without its body, and credentials stay with the origin they were given
// for.
void web_redirect_request(RequestOptions& options, long status, const utils::Url& from, const utils::Url& to) {
    if (options.method == WebMethod::post && (status == 301 || status == 302 || status == 303)) {
        options.method = WebMethod::get;
        options.body.clear();
        std::erase_if(options.headers, [](const WebHeader& h) {
            return web_header_named(h, "Content-Type") || web_header_named(h, "Content-Encoding") ||
                   web_header_named(h, "Content-Language") || web_header_named(h, "Content-Location") ||
                   web_header_named(h, "Content-Length");
        });
    }
    if (!web_same_origin(from, to)) {
        std::erase_if(options.headers, [](const WebHeader& h) {
            return web_header_named(h, "Authorization") || web_header_named(h, "Cookie") ||
                   web_header_named(h, "Proxy-Authorization");
        });
    }
}

std::string web_status_text(long status) {
    const std::string_view reason = utils::http_reason_phrase(static_cast<int>(status));
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

std::string web_user_agent() {
    return fmt::format("Tavik/0.80.0 ({}; desktop video editor agent web tools)", kProductWebAddress);
}

std::chrono::milliseconds throttle_wait(std::optional<std::string_view> retry_after, int retry) {
    constexpr std::chrono::milliseconds cap{8000};
    std::optional<std::uint64_t> seconds;
    if (retry_after && web_header_text(*retry_after)) {
        std::string_view value = *retry_after;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (value.starts_with('+')) value.remove_prefix(1);
        std::uint64_t n = 0;
        bool ok = !value.empty();
        for (char ch : value) {
            if (ch < '0' || ch > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) {
                ok = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(ch - '0');
        }
        if (ok) seconds = n;
    }
    if (seconds) return *seconds >= 8 ? cap : std::chrono::milliseconds(*seconds * 1000);
    return std::min(cap, std::chrono::milliseconds(1500LL * std::max(retry, 0)));
}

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

std::expected<std::vector<std::string>, std::string> resolve_public_addresses(const std::string& host,
                                                                              const RequestOptions& options) {
    std::vector<std::string> addresses;
    if (classify_ip(host)) {
        addresses.push_back(host);
    } else {
        auto resolved = options.resolve ? options.resolve(host) : system_resolve(host);
        if (!resolved) return std::unexpected("DNS lookup failed: " + resolved.error());
        addresses = std::move(*resolved);
    }
    if (addresses.empty()) return std::unexpected("DNS lookup returned no addresses");
    // One private address among public ones is enough to refuse: the
    // connection could land on any of them.
    for (const auto& address : addresses) {
        const bool allowed = options.allowed ? options.allowed(address) : is_public_ip(address);
        if (!allowed) return std::unexpected("DNS resolved to a private or reserved target");
    }
    return addresses;
}

runtime::Task<std::expected<WebResponse, std::string>> request_public(utils::Url url, RequestOptions options) {
    if (auto bad = invalid_web_header(options.headers)) {
        co_return std::unexpected("invalid request header: " + *bad);
    }
    utils::Url current = std::move(url);
    for (int hop = 0; hop <= kMaxWebRedirects; ++hop) {
        auto host = normalized_host(current);
        if (!host) co_return std::unexpected(std::move(host.error()));
        std::uint16_t port = 0;
        if (current.port) {
            port = *current.port;
        } else if (current.scheme == "https") {
            port = 443;
        } else if (current.scheme == "http") {
            port = 80;
        } else {
            co_return std::unexpected(std::string("URL has no usable port"));
        }

        std::expected<std::vector<std::string>, std::string> addresses;
        const RequestOptions* opts = &options;
        const std::string* name = &*host;
        auto resolve_work = [opts, name] { return resolve_public_addresses(*name, *opts); };
        try {
            auto resolving = runtime::spawn_blocking(resolve_work);
            addresses = co_await std::move(resolving);
        } catch (const std::exception& e) {
            addresses = std::unexpected(fmt::format("DNS lookup task failed: {}", e.what()));
        }
        if (!addresses) co_return std::unexpected(std::move(addresses.error()));

        auto client = HopClient::make(current, *host, port, *addresses, options);
        if (!client) co_return std::unexpected(std::move(client.error()));
        HopClient* hop_client = client->get();

        std::expected<HopAnswer, std::string> answer;
        for (int retry = 0;; ++retry) {
            auto send_work = [hop_client] { return hop_client->send(); };
            auto sending = runtime::spawn_blocking(send_work);
            answer = co_await std::move(sending);
            if (!answer) co_return std::unexpected(std::move(answer.error()));
            const bool throttled = answer->status == 429 || answer->status == 503;
            if (!throttled || retry >= kMaxThrottleRetries) break;
            std::optional<std::string_view> retry_after;
            if (answer->retry_after) retry_after = *answer->retry_after;
            const auto wait = throttle_wait(retry_after, retry + 1);
            if (options.sleep) {
                auto sleeping = options.sleep(wait);
                co_await std::move(sleeping);
            } else {
                auto sleeping = runtime::sleep_for(wait);
                co_await std::move(sleeping);
            }
        }

        const long status = answer->status;
        if (status >= 300 && status <= 399) {
            if (hop == kMaxWebRedirects) co_return std::unexpected(std::string("too many redirects"));
            if (!answer->location) co_return std::unexpected(std::string("redirect has no Location header"));
            if (!web_header_text(*answer->location)) {
                co_return std::unexpected(std::string("redirect Location is not valid text"));
            }
            auto resolved = utils::parse_url(*answer->location, &current);
            if (!resolved) co_return std::unexpected("invalid redirect URL: " + resolved.error());
            auto next = validate_public_http_url(resolved->href());
            if (!next) co_return std::unexpected(std::move(next.error()));
            web_redirect_request(options, status, current, *next);
            current = std::move(*next);
            continue;
        }
        if (status >= 200 && status <= 299) {
            co_return WebResponse{std::move(current), std::move(answer->body), std::move(answer->content_type)};
        }
        co_return std::unexpected("web request returned HTTP " + web_status_text(status));
    }
    co_return std::unexpected(std::string("too many redirects"));
}

}  // namespace tavik::commands::agent_tools::web
