#pragma once
// The product server's session cookies: the hook the HTTP client calls for
// every request and answer.
//
// The HTTP client never lets libcurl keep cookies itself: libcurl's engine
// cannot hand back a cookie as it was received nor tell whether its path
// came from a Path attribute, and both go to the file. Instead, for every
// request the client asks the store for the "Cookie" header, and its header
// callback passes each received "Set-Cookie" value back, together with the
// URL of the answer that carried it (after a redirect: the URL of that hop).
// Cookie values are secrets: never log a header this interface produces or
// receives.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {

class CookieJar;  // server/cookie_jar.hpp

class CookieStore {
public:
    virtual ~CookieStore() = default;
    // The value of the "Cookie" header for a request to `url` ("a=1; b=2"),
    // by the matching rules of RFC 6265; empty when no cookie matches or the
    // URL does not parse. Never blocks on I/O.
    virtual std::string cookie_header_for(std::string_view url) const = 0;
    // Takes in one "Set-Cookie" header value received in the answer to
    // `url`. A cookie the rules refuse (a Domain attribute that does not
    // domain-match the host, a public-suffix-like bare Domain, a Secure
    // cookie over http…) is ignored.
    virtual void store_set_cookie(std::string_view url, std::string_view set_cookie_value) = 0;
};

// The value of a raw response header line when it is a "Set-Cookie" header
// (name matched case-insensitively, surrounding white space and the line
// break removed); none for every other line. For libcurl's header callback.
std::optional<std::string_view> set_cookie_value_of(std::string_view header_line);

}  // namespace tavik::server

// The saved jar: "cookies.json" in the configuration folder, 0600.
namespace tavik::server::cookies {

// "cookies.json" in the application's configuration folder; Io
// "app_config_dir: {}" when the folder cannot be resolved.
std::expected<std::filesystem::path, ServerError> cookies_path(platform::AppHandle* app);

// Start-up load of the file into `jar` (expired cookies skipped). Never
// fails: a missing file is silent, anything else logs "cookie store load
// failed, starting fresh: {}" and leaves the jar as it was.
void hydrate(platform::AppHandle* app, CookieJar& jar);

// Writes the whole jar (expired and session cookies included), pretty
// JSON and one newline, 0600 from the first byte, atomically. Saves never
// overlap (one process-wide write lock).
runtime::Task<std::expected<void, ServerError>> save(platform::AppHandle* app, std::shared_ptr<CookieJar> jar);
runtime::Task<std::expected<void, ServerError>> save_to_path(std::shared_ptr<CookieJar> jar,
                                                             std::filesystem::path path);

// Empties the jar in memory; writes nothing.
std::expected<void, ServerError> clear(CookieJar& jar);

}  // namespace tavik::server::cookies
