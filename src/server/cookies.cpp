// The saved cookie jar ("cookies.json") and the refresh engine's view of
// the refresh cookie.

#include "server/cookies.hpp"

#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/cookie_jar.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::server::cookies {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::cookies";
constexpr std::string_view kCookiesFile = "cookies.json";
constexpr std::size_t kMaxCookieFileBytes = 4 << 20;

runtime::AsyncMutex& cookie_write_lock() {
    static auto* lock = new runtime::AsyncMutex;  // outlives every writer
    return *lock;
}

std::string json_string(std::string_view text) {
    std::string out;
    (void)json::append_text(out, std::string(text));
    return out;
}

// One cookie in the file's form, keys in their fixed order.
void append_cookie(std::string& out, const StoredCookie& cookie) {
    out += "  {\n    \"raw_cookie\": " + json_string(cookie.raw_cookie) + ",\n";
    out += "    \"path\": [\n      " + json_string(cookie.path) + ",\n      " +
           (cookie.path_from_attribute ? "true" : "false") + "\n    ],\n";
    out += "    \"domain\": ";
    switch (cookie.domain_kind) {
        case StoredCookie::DomainKind::HostOnly:
            out += "{\n      \"HostOnly\": " + json_string(cookie.domain) + "\n    }";
            break;
        case StoredCookie::DomainKind::Suffix:
            out += "{\n      \"Suffix\": " + json_string(cookie.domain) + "\n    }";
            break;
        case StoredCookie::DomainKind::NotPresent:
            out += "\"NotPresent\"";
            break;
        case StoredCookie::DomainKind::Empty:
            out += "\"Empty\"";
            break;
    }
    out += ",\n    \"expires\": ";
    if (cookie.expires) {
        std::string when;
        const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::max(*cookie.expires, std::chrono::system_clock::time_point(std::chrono::seconds(0))));
        json::detail::append_rfc3339(when, json::UtcDateTime(at));
        out += "{\n      \"AtUtc\": " + json_string(when) + "\n    }";
    } else {
        out += "\"SessionEnd\"";
    }
    out += "\n  }";
}

std::string encode_jar(const std::vector<StoredCookie>& cookies) {
    std::string out;
    out.reserve(4096);
    if (cookies.empty()) return "[]\n";
    out += "[\n";
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (i > 0) out += ",\n";
        append_cookie(out, cookies[i]);
    }
    out += "\n]\n";
    return out;
}

// Name, value and flags come from the cookie as received; where it applies
// and when it lapses from the other fields (a Max-Age read again now would
// move the expiry).
std::expected<StoredCookie, std::string> decode_cookie(const nlohmann::json& item) {
    if (!item.is_object()) return std::unexpected(std::string("a cookie is not an object"));
    const auto raw = item.find("raw_cookie");
    const auto path = item.find("path");
    const auto domain = item.find("domain");
    const auto expires = item.find("expires");
    if (raw == item.end() || !raw->is_string()) return std::unexpected(std::string("missing field `raw_cookie`"));
    if (path == item.end() || !path->is_array() || path->size() != 2 || !(*path)[0].is_string() ||
        !(*path)[1].is_boolean()) {
        return std::unexpected(std::string("invalid field `path`"));
    }
    if (domain == item.end()) return std::unexpected(std::string("missing field `domain`"));
    if (expires == item.end()) return std::unexpected(std::string("missing field `expires`"));

    StoredCookie cookie;
    cookie.raw_cookie = raw->get<std::string>();
    cookie.path = (*path)[0].get<std::string>();
    cookie.path_from_attribute = (*path)[1].get<bool>();
    if (domain->is_string() && *domain == "NotPresent") {
        cookie.domain_kind = StoredCookie::DomainKind::NotPresent;
    } else if (domain->is_string() && *domain == "Empty") {
        cookie.domain_kind = StoredCookie::DomainKind::Empty;
    } else if (domain->is_object() && domain->size() == 1 && domain->begin().value().is_string() &&
               (domain->contains("HostOnly") || domain->contains("Suffix"))) {
        cookie.domain_kind = domain->contains("HostOnly") ? StoredCookie::DomainKind::HostOnly
                                                          : StoredCookie::DomainKind::Suffix;
        cookie.domain = domain->begin().value().get<std::string>();
    } else {
        return std::unexpected(std::string("invalid field `domain`"));
    }
    if (expires->is_string() && *expires == "SessionEnd") {
        cookie.expires.reset();
    } else if (expires->is_object() && expires->size() == 1 && expires->contains("AtUtc") &&
               (*expires)["AtUtc"].is_string()) {
        std::string why;
        auto at = json::detail::parse_rfc3339((*expires)["AtUtc"].get<std::string>(), why);
        if (!at) return std::unexpected("invalid field `expires`: " + why);
        cookie.expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*at);
    } else {
        return std::unexpected(std::string("invalid field `expires`"));
    }
    // The host in the record stands for the request URL the cookie came from.
    const std::string origin = "https://" + (cookie.domain.empty() ? std::string("invalid.invalid") : cookie.domain) +
                               cookie.path;
    auto parsed = parse_set_cookie(origin, cookie.raw_cookie, std::chrono::system_clock::now());
    if (!parsed) {
        // Keep what the record says; a name is still needed.
        const auto eq = cookie.raw_cookie.find('=');
        if (eq == std::string::npos || eq == 0) return std::unexpected(std::string("a cookie has no name"));
        const auto end = cookie.raw_cookie.find(';');
        cookie.name = cookie.raw_cookie.substr(0, eq);
        cookie.value = cookie.raw_cookie.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    } else {
        cookie.name = parsed->name;
        cookie.value = parsed->value;
        cookie.secure = parsed->secure;
        cookie.http_only = parsed->http_only;
    }
    cookie.creation = std::chrono::system_clock::now();
    return cookie;
}

std::expected<std::vector<StoredCookie>, std::string> decode_jar(std::string_view text,
                                                                 std::chrono::system_clock::time_point now) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("the file is not JSON"));
    if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence of cookies"));
    std::vector<StoredCookie> cookies;
    for (const auto& item : value) {
        auto cookie = decode_cookie(item);
        if (!cookie) return std::unexpected(std::move(cookie.error()));
        if (!cookie->expired_at(now)) cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

}  // namespace

std::expected<fs::path, ServerError> cookies_path(platform::AppHandle*) {
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(ServerError::io("app_config_dir: " + dir.error().to_string()));
    return *dir / kCookiesFile;
}

void hydrate(platform::AppHandle* app, CookieJar& jar) {
    auto path = cookies_path(app);
    if (!path) {
        log::warn(kLogTarget, "cookie store load failed, starting fresh: " + path.error().to_string());
        return;
    }
    std::error_code error;
    if (!fs::exists(*path, error)) return;
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        log::warn(kLogTarget, "cookie store load failed, starting fresh: " +
                                  ServerError::io(std::make_error_code(std::errc::io_error).message()).to_string());
        return;
    }
    std::string text;
    std::vector<char> buffer(8192);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxCookieFileBytes) break;
    }
    std::expected<std::vector<StoredCookie>, std::string> loaded =
        text.size() > kMaxCookieFileBytes ? std::unexpected(std::string("the file is too large"))
                                          : decode_jar(text, jar.now());
    if (!loaded) {
        log::warn(kLogTarget, "cookie store load failed, starting fresh: " +
                                  ServerError::io("cookie parse: " + loaded.error()).to_string());
        return;
    }
    jar.replace_all(std::move(*loaded));
}

runtime::Task<std::expected<void, ServerError>> save_to_path(std::shared_ptr<CookieJar> jar, fs::path path) {
    auto guard = co_await cookie_write_lock().lock();
    std::string bytes = encode_jar(jar->snapshot());
    fs::path target = path;
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(target), std::move(bytes), 0600);
    if (!written) {
        co_return std::unexpected(ServerError::io("write " + path.string() + ": " + written.error().to_string()));
    }
    // The writer created the file 0600 from its first byte; this only
    // narrows a destination that some other program widened meanwhile.
    auto narrow = [path] { return ::chmod(path.c_str(), 0600) == 0 ? 0 : errno; };
    const int failed = co_await runtime::spawn_blocking(std::move(narrow));
    if (failed != 0) {
        co_return std::unexpected(ServerError::io("chmod 0o600 " + path.string() + ": " +
                                                  std::error_code(failed, std::generic_category()).message()));
    }
    co_return std::expected<void, ServerError>{};
}

runtime::Task<std::expected<void, ServerError>> save(platform::AppHandle* app, std::shared_ptr<CookieJar> jar) {
    auto path = cookies_path(app);
    if (!path) co_return std::unexpected(std::move(path.error()));
    fs::path target = std::move(*path);
    co_return co_await save_to_path(std::move(jar), std::move(target));
}

std::expected<void, ServerError> clear(CookieJar& jar) {
    jar.clear();
    return {};
}

}  // namespace tavik::server::cookies

namespace tavik::server {

namespace {
constexpr std::string_view kCookiesClientLogTarget = "tavik_app_lib::server::cookies";
constexpr std::string_view kRefreshCookieName = "refresh_token";
}  // namespace

void TavikServerClient::persist_cookies_soon() const {
    platform::AppHandle* app = app_handle();
    if (app == nullptr) return;
    std::shared_ptr<CookieJar> jar = cookie_jar();
    runtime::spawn([](platform::AppHandle* handle, std::shared_ptr<CookieJar> held) -> runtime::Task<void> {
        auto saved = co_await cookies::save(handle, std::move(held));
        if (!saved) log::warn(kCookiesClientLogTarget, "cookie persist after auth event failed: " + saved.error().to_string());
    }(app, std::move(jar)));
}

std::vector<RefreshCookieRecord> TavikServerClient::sent_refresh_cookies(const std::string& url) const {
    std::vector<RefreshCookieRecord> found;
    for (const StoredCookie& cookie : cookie_jar()->matching(url)) {
        if (cookie.name != kRefreshCookieName) continue;
        if (cookie.domain_kind == StoredCookie::DomainKind::NotPresent ||
            cookie.domain_kind == StoredCookie::DomainKind::Empty) {
            continue;
        }
        found.push_back({cookie.domain, cookie.path, cookie.value});
    }
    return found;
}

bool TavikServerClient::has_refresh_cookie(const std::string& url) const { return !sent_refresh_cookies(url).empty(); }

void TavikServerClient::drop_dead_refresh_cookie(const std::vector<RefreshCookieRecord>& sent,
                                                 std::uint64_t epoch) const {
    if (sent.empty() || auth_epoch() != epoch) return;
    bool removed = false;
    for (const RefreshCookieRecord& record : sent) {
        removed = cookie_jar()->remove_if_value(record.domain, record.path, kRefreshCookieName, record.value) || removed;
    }
    if (!removed) return;
    log::warn(kCookiesClientLogTarget, "auth: dropped dead refresh cookie after HTTP 401");
    persist_cookies_soon();
}

}  // namespace tavik::server
