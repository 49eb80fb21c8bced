#pragma once
// Pictures the agent's tools show the model, kept by id: a tool result names
// "local_image_id" and the code that hands the result to the model takes
// the bytes back (once) and sends them in its place. Process-wide and
// bounded to 64 MiB of encoded bytes, the oldest going first; one picture
// over the budget is still kept, alone. With TAVIK_AGENT_PREVIEW_DIR set,
// every kept picture is also copied there, for a person to see what the
// model saw.
//
//   const std::string id = keep_preview_png(std::move(jpeg));
//   ... later, where the result leaves for the model:
//   if (auto bytes = take_preview_png(id)) send(*bytes);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::server::kept_previews {

inline constexpr std::size_t kKeptPreviewBytes = std::size_t{64} << 20;

// The environment variable naming the copies' folder (read at every keep).
inline constexpr std::string_view kPreviewDirVariable = "TAVIK_AGENT_PREVIEW_DIR";

// Keeps the encoded picture (PNG or JPEG) under a fresh
// "graphic-preview-<uuid v4>" id and returns the id. Never fails: a copy
// that cannot be written is logged ("agent preview copy failed").
std::string keep_preview_png(std::vector<std::uint8_t> bytes);

// Removes and returns the picture kept under `id`; none once it was taken
// or let go.
std::optional<std::vector<std::uint8_t>> take_preview_png(std::string_view id);

// The copy's file name: "{HHMMSS.mmm}-{id}.{jpg|png}", the time of day in
// UTC, "jpg" for bytes that begin FF D8.
std::string preview_copy_name(std::int64_t unix_millis, std::string_view id, const std::vector<std::uint8_t>& bytes);

}  // namespace tavik::server::kept_previews
