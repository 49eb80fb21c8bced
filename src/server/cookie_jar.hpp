#pragma once
// The client's cookie store, by the rules of RFC 6265: which answers may set
// a cookie, which requests carry it, in which order, and when it lapses. One
// jar is shared by the client and its cookie-enabled HTTP client; its lock is
// held only for one in-memory step, never across I/O.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cookies.hpp"

namespace tavik::server {

struct StoredCookie {
    // Who may receive the cookie: exactly the host that set it (no Domain
    // attribute), that domain and its subdomains (a Domain attribute), or
    // the two degenerate forms a saved file may hold, which match nothing.
    enum class DomainKind : std::uint8_t { HostOnly, Suffix, NotPresent, Empty };

    std::string name;
    std::string value;
    std::string raw_cookie;  // the Set-Cookie value as it was received
    std::string path;
    bool path_from_attribute = false;  // false: the request URL's default path
    DomainKind domain_kind = DomainKind::HostOnly;
    std::string domain;  // lower case, no leading "."
    // None: a session cookie (kept until the jar is cleared, across restarts).
    std::optional<std::chrono::system_clock::time_point> expires;
    bool secure = false;
    bool http_only = false;
    std::chrono::system_clock::time_point creation;  // orders equal-path matches
    std::uint64_t sequence = 0;                       // ties in `creation`

    bool expired_at(std::chrono::system_clock::time_point now) const { return expires && *expires <= now; }
};

// (domain, path, value) of a refresh cookie a request carried.
struct RefreshCookieRecord {
    std::string domain;
    std::string path;
    std::string value;
    friend bool operator==(const RefreshCookieRecord&, const RefreshCookieRecord&) = default;
};

class CookieJar final : public CookieStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `now` answers the wall-clock time expiry is judged by (tests inject
    // one); the system clock by default.
    explicit CookieJar(Clock now = {});

    std::string cookie_header_for(std::string_view url) const override;
    void store_set_cookie(std::string_view url, std::string_view set_cookie_value) override;

    // The cookies a request to `url` carries, in sending order (longer paths
    // first, then older first). Empty when the URL does not parse.
    std::vector<StoredCookie> matching(std::string_view url) const;

    // Removes the cookie (domain, path, name) when its value is still
    // `value`; answers whether it did.
    bool remove_if_value(std::string_view domain, std::string_view path, std::string_view name,
                         std::string_view value);

    // Every cookie held, expired ones included, in insertion order.
    std::vector<StoredCookie> snapshot() const;
    // Replaces the whole content.
    void replace_all(std::vector<StoredCookie> cookies);
    void clear();

    std::chrono::system_clock::time_point now() const;

private:
    Clock now_;
    mutable std::mutex mutex_;
    std::vector<StoredCookie> cookies_;  // guarded by mutex_
    std::uint64_t next_sequence_ = 0;    // guarded by mutex_
};

// Parses one Set-Cookie value received from `url` into the cookie it would
// store (RFC 6265 §5.2 and §5.3), or none when the rules refuse it. `now`
// resolves Max-Age.
std::optional<StoredCookie> parse_set_cookie(std::string_view url, std::string_view set_cookie_value,
                                             std::chrono::system_clock::time_point now);

}  // namespace tavik::server
