#include "taviklang/interchange/otio_types.hpp"
#include "utils/json/value.hpp"

#include <utility>

namespace taviklang::interchange {
namespace {

std::optional<std::string> text_target_url(const nlohmann::json& reference) {
    if (!reference.is_object()) return std::nullopt;
    const auto it = reference.find("target_url");
    if (it == reference.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string schema_track() { return "Track.1"; }
std::string default_video_kind() { return "Video"; }

std::optional<std::string> OtioClip::target_url() const {
    if (media_reference) {
        if (auto url = text_target_url(*media_reference)) return url;
    }
    if (!media_references) return std::nullopt;
    const std::string key = active_media_reference_key.value_or("DEFAULT_MEDIA");
    const auto it = media_references->find(key);
    if (it == media_references->end()) return std::nullopt;
    return text_target_url(it->second);
}

OtioTrack OtioTrack::make(std::optional<std::string> name, std::string kind, std::vector<OtioItem> children) {
    OtioTrack track;
    track.name = std::move(name);
    track.kind = std::move(kind);
    track.children = std::move(children);
    return track;
}

OtioExternalRef OtioExternalRef::make(std::string target_url) {
    OtioExternalRef ref;
    ref.target_url = std::move(target_url);
    return ref;
}

tavik::json::Result<nlohmann::json> OtioExternalRef::to_value() const { return tavik::json::to_value(*this); }

tavik::json::Result<std::string> write_document(const OtioTimeline& timeline) {
    return tavik::json::to_pretty_text(timeline);
}

tavik::json::Result<OtioTimeline> read_document(std::string_view text) {
    return tavik::json::from_text<OtioTimeline>(text);
}

}  // namespace taviklang::interchange

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(taviklang::interchange::RationalTime);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::TimeRange);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioMarker);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioClip);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioGap);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioTransition);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioItem);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioTrack);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioStack);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioTimeline);
TAVIK_JSON_INSTANTIATE(taviklang::interchange::OtioExternalRef);
