#include "agent/tools/media_json.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "agent/tools/tools_media.hpp"
#include "types/media_kind.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::media_json {

namespace {

constexpr std::size_t kPreviewTagChars = 40;

}  // namespace

std::string media_kind_word(const types::MediaItem& item) {
    using K = types::MediaKindValue;
    switch (types::MediaKind::from_path(item.file_path)) {
        case K::Video:
            return "video";
        case K::Audio:
            return "audio";
        case K::Image:
            return "image";
        case K::Text:
            return "text";
        case K::Document:
            return "document";
        case K::NonMedia:
            return "non_media";
        case K::Other:
            break;
    }
    // An unknown extension: what the probe found tells a moving picture
    // from a still.
    if (item.media_info.codec_video.empty()) return "unknown";
    return item.media_info.duration > 0 ? "video" : "image";
}

nlohmann::json media_json(const types::MediaItem& item) {
    const auto& info = item.media_info;
    const auto finite = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); };
    nlohmann::json out = nlohmann::json::object();
    out["codec"] = info.codec_video;
    out["description"] = item.description.value_or("");
    out["duration_sec"] = finite(info.duration);
    out["file_name"] = item.file_name;
    out["fps"] = finite(info.fps);
    out["kind"] = media_kind_word(item);
    out["media_id"] = item.id.to_string();
    out["resolution"] = fmt::format("{}x{}", info.width, info.height);
    out["tags"] = item.tags;
    out["transcript"] = item.transcript.value_or("");
    return out;
}

void truncate_field(nlohmann::json& object, std::string_view key, std::size_t limit) {
    if (!object.is_object()) return;
    const auto at = object.find(key);
    if (at == object.end() || !at->is_string()) return;
    const std::string& text = at->get_ref<const std::string&>();
    const std::size_t length = utils::utf8_length(text);
    if (length <= limit) return;
    const auto name = object.find("file_name");
    const std::string file_name = name != object.end() && name->is_string() ? name->get<std::string>() : std::string();
    *at = tools_media::first_characters(text, limit) +
          fmt::format("\u2026 [truncated: {} of {} chars \u2014 call get_media(\"{}\") for the full {}]", limit, length,
                      file_name, key);
}

void truncate_tags(nlohmann::json& object) {
    if (!object.is_object()) return;
    const auto at = object.find("tags");
    if (at == object.end() || !at->is_array()) return;
    nlohmann::json tags = nlohmann::json::array();
    const std::size_t total = at->size();
    for (std::size_t i = 0; i < total && i < kPreviewTags; ++i) {
        const nlohmann::json& tag = (*at)[i];
        if (!tag.is_string()) continue;
        const std::string& text = tag.get_ref<const std::string&>();
        if (utils::utf8_length(text) <= kPreviewTagChars) {
            tags.push_back(text);
        } else {
            tags.push_back(tools_media::first_characters(text, kPreviewTagChars) + "\u2026");
        }
    }
    if (total > kPreviewTags) tags.push_back(fmt::format("\u2026 [{} more tags omitted]", total - kPreviewTags));
    *at = std::move(tags);
}

nlohmann::json media_json_preview(const types::MediaItem& item) {
    nlohmann::json out = media_json(item);
    truncate_field(out, "description", kPreviewDescriptionChars);
    truncate_field(out, "transcript", kPreviewTranscriptChars);
    truncate_tags(out);
    return out;
}

}  // namespace tavik::commands::agent_tools::media_json
