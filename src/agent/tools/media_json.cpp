#include "agent/tools/media_json.hpp"

#include <fmt/format.h>
#include <string>

#include "agent/tools/tools_media.hpp"
#include "types/media_kind.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::media_json {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The first `limit` characters and the note that says how to read the rest,
// or the text itself when it is short enough.
std::string shortened_field(const std::string& text, std::size_t limit, const std::string& file_name,
                            std::string_view key) {
    const std::size_t length = utils::utf8_length(text);
    if (length <= limit) return text;
    return tools_media::first_characters(text, limit) +
           fmt::format("\u2026 [truncated: {} of {} chars \u2014 call get_media(\"{}\") for the full {}]", limit,
                       length, file_name, key);
}

}  // namespace

std::string media_kind_word(const types::MediaItem& item) {
    using K = types::MediaKindValue;
    const bool picture = item.media_info.width != 0 && item.media_info.height != 0;
    switch (types::MediaKind::from_path(item.file_path.empty() ? item.file_name : item.file_path)) {
        case K::Video:
            return picture || !item.media_info.has_audio ? "video" : "audio";
        case K::Audio:
            return "audio";
        case K::Image:
            return "image";
        case K::Text:
            return "text";
        case K::Document:
            return "document";
        case K::NonMedia:
        case K::Other:
            break;
    }
    return "other";
}

nlohmann::json media_json(const types::MediaItem& item) {
    const auto& info = item.media_info;
    const bool picture = info.width != 0 && info.height != 0;
    nlohmann::json out = nlohmann::json::object();
    out["media_id"] = item.id.to_string();
    out["file_name"] = item.file_name;
    out["kind"] = media_kind_word(item);
    out["duration_sec"] = info.duration;
    out["resolution"] = picture ? nlohmann::json(fmt::format("{}x{}", info.width, info.height)) : nlohmann::json();
    out["fps"] = info.fps;
    out["codec"] = info.codec_video.empty() ? info.codec_audio : info.codec_video;
    out["description"] = optional_text(item.description);
    out["tags"] = item.tags;
    out["transcript"] = optional_text(item.transcript);
    return out;
}

nlohmann::json media_json_preview(const types::MediaItem& item) {
    nlohmann::json out = media_json(item);
    if (item.description) {
        out["description"] = shortened_field(*item.description, kPreviewDescriptionChars, item.file_name, "description");
    }
    if (item.transcript) {
        out["transcript"] = shortened_field(*item.transcript, kPreviewTranscriptChars, item.file_name, "transcript");
    }
    if (item.tags.size() > kPreviewTags) {
        nlohmann::json tags = nlohmann::json::array();
        for (std::size_t i = 0; i < kPreviewTags; ++i) tags.push_back(item.tags[i]);
        tags.push_back(fmt::format("\u2026 [{} more tags omitted]", item.tags.size() - kPreviewTags));
        out["tags"] = std::move(tags);
    }
    return out;
}

}  // namespace tavik::commands::agent_tools::media_json
