#pragma once
// A user's avatar picture, fetched for the page (which cannot load it
// itself) on an HTTP client of its own: no default headers, no cookies, no
// credential. Only https addresses, redirects too (at most five), an
// "image/" content type and at most 1,000,000 bytes; the body is read only
// up to the byte that proves it too large.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/http_client.hpp"

namespace tavik::server {

inline constexpr std::size_t kMaxAvatarBytes = 1'000'000;

// The avatar client's settings: libcurl's defaults but for a 30-second
// limit and five redirects. Tests add their own CA file.
HttpSettings avatar_http_settings();

// The picture's bytes, or the page's message: "unsupported avatar url
// scheme" (no request made) unless `url` begins exactly "https://";
// "avatar fetch failed: <status> <reason>"; "not an image: <content type>";
// "avatar too large"; else the HTTP client's own text. Blocking.
std::expected<std::vector<std::uint8_t>, std::string> fetch_avatar_image_with(const HttpSettings& settings,
                                                                              const std::string& url);

// The same with avatar_http_settings(), on the blocking pool.
runtime::Task<std::expected<std::vector<std::uint8_t>, std::string>> fetch_avatar_image(std::string url);

}  // namespace tavik::server
