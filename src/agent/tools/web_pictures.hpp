#pragma once
// Pictures on the web: what a fetched body is by its content (never by its
// name or the server's Content-Type), a raster's pixel size read from its
// header before anything is decoded, and the pictures a page shows, for the
// model to fetch the ones it wants. Shared by the page fetch tool and the
// graphics tools' picture fetch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/image_header.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web_pictures {

inline constexpr std::size_t kMaxPagePictures = 24;
inline constexpr std::size_t kSvgSniffBytes = 2048;

// "png", "jpg", "gif", "webp" or "svg" by the body's first bytes; nothing
// for anything else (an HTML page holding an inline svg is a page).
std::optional<std::string> picture_format(std::string_view body);

// The pixel size a PNG, JPEG, GIF or WebP header claims, or nothing for
// other bytes or a header cut short. Nothing is decoded.
std::optional<utils::ImageHeaderSize> raster_size(std::string_view body);

// The size when the header claims no more than `max_pixels` pixels; callers
// check this before handing the bytes to a decoder.
std::optional<utils::ImageHeaderSize> decodable_size(std::string_view body, std::uint64_t max_pixels);

// The pictures of a page as [{"alt", "url"}], in the order found: the
// og:image metas, then img sources, then links to picture files; addresses
// resolved against `page` (the final address after redirects), public http
// and https targets only, each once, at most kMaxPagePictures.
nlohmann::json page_pictures(std::string_view html, const utils::Url& page);

}  // namespace tavik::commands::agent_tools::web_pictures
