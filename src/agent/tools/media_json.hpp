#pragma once
// How the agent sees one media item: a small JSON description, in full for
// `get_media` and shortened for lists, where long descriptions, transcripts
// and tag lists would crowd out the other items.

#include <string_view>

#include <nlohmann/json.hpp>

#include "types/media.hpp"

namespace tavik::commands::agent_tools::media_json {

inline constexpr std::size_t kPreviewDescriptionChars = 300;
inline constexpr std::size_t kPreviewTranscriptChars = 500;
inline constexpr std::size_t kPreviewTags = 8;

// The kind word of a media item by its file's extension: "video", "audio",
// "image", "text", "document" or "non_media"; for an unknown extension
// "unknown" when the probe found no video codec, else "video" when it has a
// positive duration and "image" when not.
std::string media_kind_word(const types::MediaItem& item);

// {"codec" (the video codec, "" without one), "description" ("" when
// none), "duration_sec", "file_name", "fps" (both null when not finite),
// "kind", "media_id", "resolution" ("{w}x{h}", "0x0" without a picture),
// "tags", "transcript" ("" when none)}.
nlohmann::json media_json(const types::MediaItem& item);

// Cuts the string at `key` to its first `limit` characters followed by
// "… [truncated: {limit} of {count} chars — call get_media("{file_name}")
// for the full {key}]"; anything else, or a text within the limit, stays.
void truncate_field(nlohmann::json& object, std::string_view key, std::size_t limit);

// Of the first 8 `tags` entries the strings, each cut to 40 characters and
// "…"; then "… [{} more tags omitted]" when there were more than 8.
void truncate_tags(nlohmann::json& object);

// media_json with the description cut at 300 characters, the transcript
// at 500 and the tags shortened.
nlohmann::json media_json_preview(const types::MediaItem& item);

}  // namespace tavik::commands::agent_tools::media_json
