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

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Outside strings, each of these words (with a leading minus for the
// negative ones) is what OpenTimelineIO's writer puts where a double is not
// finite. Longest first, so "Infinity" is not taken as "Inf" and "inity".
constexpr std::string_view kNonFiniteWords[] = {"-Infinity", "Infinity", "-Inf", "Inf", "NaN", "-NaN"};

// The text with every such word replaced by null; nothing else changes, so
// a document without them is read from the text as given.
std::string without_non_finite_words(std::string_view text, std::size_t& count) {
    std::string out;
    bool in_string = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && c != 'I' && c != 'N') continue;
        if (i > 0 && word_char(text[i - 1])) continue;
        for (const std::string_view word : kNonFiniteWords) {
            if (text.substr(i, word.size()) != word) continue;
            const std::size_t end = i + word.size();
            if (end < text.size() && word_char(text[end])) continue;
            out.append(text.substr(copied, i - copied));
            out += "null";
            copied = end;
            ++count;
            i = end - 1;
            break;
        }
    }
    if (count == 0) return {};
    out.append(text.substr(copied));
    return out;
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

tavik::json::Result<OtioTimeline> read_document(std::string_view text, std::size_t* non_finite) {
    std::size_t count = 0;
    const std::string replaced = without_non_finite_words(text, count);
    if (non_finite) *non_finite = count;
    return tavik::json::from_text<OtioTimeline>(count == 0 ? text : std::string_view(replaced));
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
