#pragma once
// The image mark of a render-farm pipeline as the data URI the server takes:
// a local picture is read whole (at most 10 MiB) and sent only when its
// first bytes show it is a PNG, JPEG, WebP or GIF, whose subtype names it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::commands::collab_teams {

inline constexpr std::uint64_t PIPELINE_MARK_MAX_BYTES = 10ull * 1024 * 1024;

// "png", "jpeg", "webp" or "gif" from the file's first bytes; none for any
// other content.
std::optional<std::string_view> sniff_image_subtype(std::string_view head);

// "data:image/{subtype};base64,{bytes}" for the file at `path`, or the
// failure's text; the size is judged from the file's metadata before it is
// read, and a file that grows past the limit meanwhile fails too.
std::expected<std::string, std::string> file_data_uri(const std::string& path);

// The mark to send: `data_uri` exactly as given when present, else the
// file at `path` read on the blocking pool, else "No image to set".
runtime::Task<std::expected<std::string, std::string>> pipeline_mark_data_uri(std::optional<std::string> path,
                                                                              std::optional<std::string> data_uri);

}  // namespace tavik::commands::collab_teams
