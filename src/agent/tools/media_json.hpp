#pragma once
// How the agent sees one media item: a small JSON description, in full for
// `get_media` and shortened for lists, where long descriptions, transcripts
// and tag lists would crowd out the other items.

#include <nlohmann/json.hpp>

#include "types/media.hpp"

namespace tavik::commands::agent_tools::media_json {

inline constexpr std::size_t kPreviewDescriptionChars = 300;
inline constexpr std::size_t kPreviewTranscriptChars = 500;
inline constexpr std::size_t kPreviewTags = 8;

// The kind word of a media item: "video", "audio", "image", "text",
// "document" or "other", by its file's extension (a video file without a
// picture counts as audio).
std::string media_kind_word(const types::MediaItem& item);

// {"codec", "description", "duration_sec", "file_name", "fps", "kind",
// "media_id", "resolution" ("{w}x{h}", null without a picture), "tags",
// "transcript"}; an absent description or transcript is null.
nlohmann::json media_json(const types::MediaItem& item);

// media_json with a description over 300 characters or a transcript over
// 500 cut there and marked with how to read the rest, and at most 8 tags
// followed by "… [{} more tags omitted]".
nlohmann::json media_json_preview(const types::MediaItem& item);

}  // namespace tavik::commands::agent_tools::media_json
