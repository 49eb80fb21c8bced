#pragma once
// What `web_fetch` makes of a fetched body: a page's title, plain text and
// pictures, and a picture saved into the picture folder.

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

// The page result {"url", "title", "text", "images" when there are any};
// the pictures are web_pictures::page_pictures of the page.
std::string page_result(std::string_view body, const utils::Url& url);

// Saves the picture read from `url` as "web-{16 hex digits of its SHA-256}.{format}"
// in `folder` (created when missing) and answers {"image": {"bytes",
// "height", "path", "width"}, "next", "url"}; "not a readable picture",
// "cannot save picture: {}" or "failed to encode fetched picture: {}".
std::expected<std::string, std::string> save_image(const utils::Url& url, std::string_view bytes,
                                                   std::string_view format, const std::filesystem::path& folder);

// The string at /image/path of a result text, or nothing.
std::optional<std::string> saved_picture_path(std::string_view result);

// The result text with `frames` set to the one uploaded picture the model is
// shown: {s3_key: key, label: the first 200 characters of `url`, provenance:
// "user_imported"}, replacing any earlier `frames`. Text that is not a JSON
// object comes back unchanged.
std::string with_seen_frame(std::string_view result, std::string_view key);

}  // namespace tavik::commands::agent_tools::web
