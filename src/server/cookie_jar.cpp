#include "server/cookie_jar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <arpa/inet.h>
#include <libpsl.h>

#include "utils/text.hpp"
#include "utils/url.hpp"

namespace tavik::server {

namespace {

using Clock = std::chrono::system_clock;

// Space and horizontal tab: the white space of cookie syntax (RFC 6265 §5.2).
std::string_view trim_wsp(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_ip_literal(std::string_view host) {
    if (host.starts_with('[')) return true;
    in_addr v4{};
    return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

// ---- cookie-date (§5.1.1) ----

bool is_date_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// 1*max DIGIT at the start of `token`, followed by anything (when `rest`
// allows it); answers the value and how many digits were read.
bool leading_digits(std::string_view token, std::size_t min, std::size_t max, int& value, std::size_t& used) {
    used = 0;
    value = 0;
    while (used < token.size() && used < max && token[used] >= '0' && token[used] <= '9') {
        value = value * 10 + (token[used] - '0');
        ++used;
    }
    if (used < min) return false;
    // More digits than allowed do not make a match.
    return !(used < token.size() && token[used] >= '0' && token[used] <= '9');
}

bool parse_time_token(std::string_view token, int& h, int& m, int& s) {
    // hms-time = time-field ":" time-field ":" time-field, then anything.
    std::array<int, 3> fields{};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        if (!leading_digits(token.substr(at), 1, 2, fields[i], used)) return false;
        at += used;
        if (i < 2) {
            if (at >= token.size() || token[at] != ':') return false;
            ++at;
        }
    }
    h = fields[0];
    m = fields[1];
    s = fields[2];
    return true;
}

std::optional<Clock::time_point> parse_cookie_date(std::string_view text) {
    bool found_time = false, found_day = false, found_month = false, found_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[j]))) ++j;
        const std::string_view token = text.substr(i, j - i);
        i = j;
        if (token.empty()) continue;
        int value = 0;
        std::size_t used = 0;
        if (!found_time && parse_time_token(token, hour, minute, second)) {
            found_time = true;
        } else if (!found_day && leading_digits(token, 1, 2, value, used)) {
            found_day = true;
            day = value;
        } else if (!found_month && token.size() >= 3) {
            static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
            const std::string prefix = utils::ascii_lower(token.substr(0, 3));
            const auto hit = std::find(months.begin(), months.end(), prefix);
            if (hit != months.end()) {
                found_month = true;
                month = static_cast<int>(hit - months.begin()) + 1;
            } else if (!found_year && leading_digits(token, 2, 4, value, used)) {
                found_year = true;
                year = value;
            }
        } else if (!found_year && leading_digits(token, 2, 4, value, used)) {
            found_year = true;
            year = value;
        }
    }
    if (found_year && year >= 70 && year <= 99) year += 1900;
    if (found_year && year >= 0 && year <= 69) year += 2000;
    if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const auto at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    // Dates beyond what the clock holds are as far away as it reaches.
    if (at > time_point_cast<seconds>(Clock::time_point::max())) return Clock::time_point::max();
    if (at < time_point_cast<seconds>(Clock::time_point::min())) return Clock::time_point::min();
    return time_point_cast<Clock::duration>(at);
}

// ---- paths (§5.1.4) ----

std::string default_path(std::string_view uri_path) {
    if (uri_path.empty() || uri_path.front() != '/') return "/";
    const auto last = uri_path.rfind('/');
    if (last == 0) return "/";
    return std::string(uri_path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    if (domain.empty() || host.size() <= domain.size() || !host.ends_with(domain)) return false;
    return host[host.size() - domain.size() - 1] == '.' && !is_ip_literal(host);
}

// The list's implicit "*" rule counts too: a top-level name the list does
// not know ("test", "internal") is no domain a server may claim either.
bool is_public_suffix(const std::string& domain) {
    const psl_ctx_t* psl = psl_builtin();
    if (psl == nullptr) return domain.find('.') == std::string::npos;
    return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY) != 0;
}

struct RequestTarget {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<RequestTarget> target_of(std::string_view url) {
    auto parsed = utils::parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
    if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
    return RequestTarget{parsed->scheme, *parsed->host, parsed->pathname()};
}

bool matches_target(const StoredCookie& cookie, const RequestTarget& target, Clock::time_point now) {
    if (cookie.expired_at(now)) return false;
    switch (cookie.domain_kind) {
        case StoredCookie::DomainKind::HostOnly:
            if (target.host != cookie.domain) return false;
            break;
        case StoredCookie::DomainKind::Suffix:
            if (!domain_matches(target.host, cookie.domain)) return false;
            break;
        case StoredCookie::DomainKind::NotPresent:
        case StoredCookie::DomainKind::Empty:
            return false;
    }
    if (!path_matches(target.path, cookie.path)) return false;
    return !cookie.secure || target.scheme == "https";
}

}  // namespace

std::optional<StoredCookie> parse_set_cookie(std::string_view url, std::string_view set_cookie_value,
                                             Clock::time_point now) {
    const auto target = target_of(url);
    if (!target) return std::nullopt;
    const std::string_view raw = trim_wsp(set_cookie_value);

    // §5.2: the name-value pair, then the attributes.
    const auto semicolon = raw.find(';');
    const std::string_view pair = raw.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    StoredCookie cookie;
    cookie.name = std::string(trim_wsp(pair.substr(0, equals)));
    cookie.value = std::string(trim_wsp(pair.substr(equals + 1)));
    if (cookie.name.empty()) return std::nullopt;
    cookie.raw_cookie = std::string(raw);

    std::optional<Clock::time_point> max_age_expiry;
    std::optional<Clock::time_point> expires_expiry;
    std::optional<std::string> domain_attribute;
    std::optional<std::string> path_attribute;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : raw.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto eq = av.find('=');
        const std::string name = utils::ascii_lower(trim_wsp(av.substr(0, eq)));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(eq + 1));
        if (name == "expires") {
            if (auto at = parse_cookie_date(value)) expires_expiry = *at;
        } else if (name == "max-age") {
            if (value.empty() || !(value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))) continue;
            if (value.substr(1).find_first_not_of("0123456789") != std::string_view::npos) continue;
            long long delta = 0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), delta);
            if (parsed.ec == std::errc::result_out_of_range) {
                delta = value[0] == '-' ? -1 : std::numeric_limits<long long>::max();
            } else if (parsed.ec != std::errc()) {
                continue;
            }
            if (delta <= 0) {
                max_age_expiry = Clock::time_point::min();
            } else {
                const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
                max_age_expiry = delta >= room.count() ? Clock::time_point::max() : now + std::chrono::seconds(delta);
            }
        } else if (name == "domain") {
            if (value.empty()) continue;  // §5.2.3: ignore the attribute
            std::string_view domain = value;
            if (domain.starts_with('.')) domain.remove_prefix(1);
            domain_attribute = utils::ascii_lower(domain);
        } else if (name == "path") {
            // A value that is not an absolute path stands for the default
            // path, and overrides an earlier Path attribute.
            path_attribute = (value.empty() || value.front() != '/') ? std::string() : std::string(value);
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "httponly") {
            cookie.http_only = true;
        }
    }

    // §5.3: expiry, domain, path.
    if (max_age_expiry) {
        cookie.expires = max_age_expiry;
    } else if (expires_expiry) {
        cookie.expires = expires_expiry;
    }
    std::string domain = domain_attribute.value_or(std::string());
    if (!domain.empty() && is_public_suffix(domain)) {
        if (domain != target->host) return std::nullopt;
        domain.clear();
    }
    if (!domain.empty()) {
        if (!domain_matches(target->host, domain)) return std::nullopt;
        cookie.domain_kind = StoredCookie::DomainKind::Suffix;
        cookie.domain = std::move(domain);
    } else {
        cookie.domain_kind = StoredCookie::DomainKind::HostOnly;
        cookie.domain = target->host;
    }
    if (path_attribute && !path_attribute->empty()) {
        cookie.path = *path_attribute;
        cookie.path_from_attribute = true;
    } else {
        cookie.path = default_path(target->path);
    }
    // A Secure cookie set over plain http could later shadow an https one.
    if (cookie.secure && target->scheme != "https") return std::nullopt;
    cookie.creation = now;
    return cookie;
}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

std::chrono::system_clock::time_point CookieJar::now() const {
    return now_ ? now_() : std::chrono::system_clock::now();
}

void CookieJar::store_set_cookie(std::string_view url, std::string_view set_cookie_value) {
    const auto at = now();
    auto cookie = parse_set_cookie(url, set_cookie_value, at);
    if (!cookie) return;
    std::lock_guard lock(mutex_);
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& held) {
        return held.name == cookie->name && held.domain == cookie->domain && held.path == cookie->path &&
               held.domain_kind == cookie->domain_kind;
    });
    if (same != cookies_.end()) {
        cookie->creation = same->creation;
        cookie->sequence = same->sequence;
        cookies_.erase(same);
    } else {
        cookie->sequence = next_sequence_++;
    }
    // An already expired cookie only removes the one it replaces (§5.3).
    if (cookie->expired_at(at)) return;
    cookies_.push_back(std::move(*cookie));
}

std::vector<StoredCookie> CookieJar::matching(std::string_view url) const {
    const auto target = target_of(url);
    if (!target) return {};
    const auto at = now();
    std::vector<StoredCookie> found;
    {
        std::lock_guard lock(mutex_);
        for (const StoredCookie& cookie : cookies_) {
            if (matches_target(cookie, *target, at)) found.push_back(cookie);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const StoredCookie& a, const StoredCookie& b) {
        if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
        if (a.creation != b.creation) return a.creation < b.creation;
        return a.sequence < b.sequence;
    });
    return found;
}

std::string CookieJar::cookie_header_for(std::string_view url) const {
    std::string header;
    for (const StoredCookie& cookie : matching(url)) {
        if (!header.empty()) header += "; ";
        header += cookie.name;
        header += '=';
        header += cookie.value;
    }
    return header;
}

bool CookieJar::remove_if_value(std::string_view domain, std::string_view path, std::string_view name,
                                std::string_view value) {
    std::lock_guard lock(mutex_);
    auto hit = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& held) {
        return held.domain == domain && held.path == path && held.name == name;
    });
    if (hit == cookies_.end() || hit->value != value) return false;
    cookies_.erase(hit);
    return true;
}

std::vector<StoredCookie> CookieJar::snapshot() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

void CookieJar::replace_all(std::vector<StoredCookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
    next_sequence_ = 0;
    for (StoredCookie& cookie : cookies_) cookie.sequence = next_sequence_++;
}

void CookieJar::clear() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

}  // namespace tavik::server
