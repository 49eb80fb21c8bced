#pragma once
// What `web_fetch` makes of a fetched body: the picture formats it
// recognises, a page's title, plain text and pictures, and a picture saved
// into the picture folder.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

inline constexpr std::size_t kPageTextChars = 100000;

// "png", "jpg", "gif", "webp", "bmp" or "svg" by the body's first bytes
// (an SVG by its opening markup), or nothing.
std::optional<std::string> picture_format(std::string_view body);

// The text inside the first element named `tag` (ASCII case ignored), or
// nothing.
std::optional<std::string> element_text(std::string_view html, std::string_view tag);

// Split at white space, rejoined with single spaces.
std::string normalize_whitespace(std::string_view text);
// &amp; &quot; &#39; &lt; &gt;, in that order.
std::string decode_basic_entities(std::string_view text);
// The first `chars` Unicode scalar values.
std::string bounded_text(std::string_view text, std::size_t chars);

// The page as plain text: markup, scripts, styles and comments dropped,
// block elements ending lines.
std::string html_to_text(std::string_view html);

// The pictures a page references: its og:image, img sources and linked
// pictures, resolved against the page address, each once, in page order.
nlohmann::json page_pictures(std::string_view html, const utils::Url& page);

// The page result {"url", "title", "text", "images" when there are any}.
std::string page_result(std::string_view body, const utils::Url& url);

// Saves the picture bytes as "web-{uuid}.{format}" in `folder` (created
// when missing) and answers {"image": {"format", "path", "source_url"}, "ok":
// true}; "not a readable picture" or "cannot save picture: {}".
std::expected<std::string, std::string> save_image(std::string_view body, const std::filesystem::path& folder,
                                                   const utils::Url& source);

// The string at /image/path of a result text, or nothing.
std::optional<std::string> saved_picture_path(std::string_view result);

// The result text with `frames` set to the one uploaded picture the model is
// shown: {s3_key: key, label: the first 200 characters of `url`, provenance:
// "user_imported"}, replacing any earlier `frames`. Text that is not a JSON
// object comes back unchanged.
std::string with_seen_frame(std::string_view result, std::string_view key);

}  // namespace tavik::commands::agent_tools::web
