#include "mlt_engine/export_captions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "mlt_engine/export_captions_iso639.hpp"
#include "types/caption/projection/projection.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt_engine::export_captions {
namespace {

namespace tl = mlt::timeline;

TavikError invalid(std::string message) { return error_kind::InvalidExportSettings{std::move(message)}; }

constexpr const char* kFrameGrid = "the requested export range cannot be represented on the frame grid";

bool known_alpha3(std::string_view code) {
    const auto codes = iso639::alpha3_codes();
    return std::binary_search(codes.begin(), codes.end(), code);
}

std::optional<std::string_view> alpha3_of_alpha2(std::string_view code) {
    const auto codes = iso639::alpha2_codes();
    const auto it = std::lower_bound(codes.begin(), codes.end(), code,
                                     [](const iso639::Alpha2& entry, std::string_view c) { return entry.alpha2 < c; });
    if (it == codes.end() || it->alpha2 != code) return std::nullopt;
    return it->alpha3;
}

bool all_ascii_letters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Seconds on the frame grid of `profile`, rounded to the nearest frame.
std::optional<std::uint32_t> grid_frame(double seconds, const tl::SequenceProfile& profile) {
    const double frames = seconds * static_cast<double>(profile.frame_rate_num) /
                          static_cast<double>(profile.frame_rate_den);
    if (!std::isfinite(frames) || frames < 0.0) return std::nullopt;
    const double rounded = std::round(frames);
    if (rounded > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

Result<std::string> subtitle_language(const std::optional<std::string>& tag) {
    const std::string_view trimmed = tag ? utils::trim_unicode_space(*tag) : std::string_view();
    if (trimmed.empty()) return std::string("und");
    std::vector<std::string_view> subtags;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        if (i == trimmed.size() || trimmed[i] == '-' || trimmed[i] == '_') {
            subtags.push_back(trimmed.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    for (const auto subtag : subtags) {
        if (subtag.empty() || subtag.size() > 8 || !std::all_of(subtag.begin(), subtag.end(), utils::is_ascii_alnum)) {
            return std::unexpected(invalid("Embedded subtitle language is not a valid BCP-47 tag"));
        }
    }
    const std::string primary = utils::ascii_lower(subtags.front());
    const auto unknown = [] { return std::unexpected(invalid("Embedded subtitle language has an unknown primary subtag")); };
    if (!all_ascii_letters(primary)) return unknown();
    if (primary.size() == 2) {
        const auto three = alpha3_of_alpha2(primary);
        if (!three) return unknown();
        return std::string(*three);
    }
    if (primary == "und") return primary;
    if (primary.size() == 3 && known_alpha3(primary)) return primary;
    return unknown();
}

std::string cue_text(std::string_view raw) {
    const std::string valid = utils::lossy_utf8(raw);
    std::string unified;
    unified.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if (valid[i] == '\r') {
            unified += '\n';
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
        } else {
            unified += valid[i];
        }
    }
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(unified.size());
    for (std::size_t i = 0; i < unified.size(); ++i) {
        const auto byte = static_cast<unsigned char>(unified[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n') {
            out += kReplacement;
        } else if (byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && i + 1 < unified.size() && static_cast<unsigned char>(unified[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(unified[i + 1]) <= 0x9F) {
            out += kReplacement;  // U+0080 to U+009F
            ++i;
        } else if (unified.compare(i, 3, "\xEF\xBF\xBC") == 0) {
            i += 2;  // U+FFFC, the object replacement character
        } else {
            out += unified[i];
        }
    }
    return std::string(utils::trim_unicode_space(out));
}

Result<std::optional<CandidateCue>> candidate_from_clip(types::clip::CaptionClip clip, const tl::TimelineSpec& spec,
                                                        FrameWindow window) {
    if (spec.profile.frame_rate_num == 0 || spec.profile.frame_rate_den == 0) {
        return std::unexpected(invalid(kFrameGrid));
    }
    const auto start = grid_frame(clip.timeline_in.to_seconds(), spec.profile);
    const auto end = grid_frame(clip.timeline_out.to_seconds(), spec.profile);
    if (!start || !end) return std::unexpected(invalid(kFrameGrid));
    CandidateCue cue;
    cue.start_frame = std::max(*start, window.first);
    cue.end_frame = std::min(*end, window.second);
    cue.text = cue_text(clip.content);
    if (cue.start_frame >= cue.end_frame || cue.text.empty()) return std::optional<CandidateCue>();
    return std::optional<CandidateCue>(std::move(cue));
}

void append_interval(std::vector<tl::EmbeddedSubtitleCue>& cues, std::string text, std::uint32_t start,
                     std::uint32_t end) {
    if (!cues.empty() && cues.back().end == start && cues.back().text == text) {
        cues.back().end = end;
        return;
    }
    cues.push_back(tl::EmbeddedSubtitleCue{std::move(text), start, end});
}

Result<std::optional<tl::EmbeddedSubtitleTrack>> build_embedded_subtitle_track(
    const types::export_::ExportRequest& request, const types::export_::SequenceSnapshot& snapshot,
    const tl::TimelineSpec& spec, std::optional<FrameWindow> frame_range) {
    using Track = std::optional<tl::EmbeddedSubtitleTrack>;
    const auto& captions = request.settings.subtitles;
    if (captions.mode != types::export_::CaptionExportMode::Embedded) return Track();
    auto language = subtitle_language(captions.language);
    if (!language) return std::unexpected(language.error());

    const auto& sequence = snapshot.sequence;
    if (!sequence.active_caption_document_id) return Track();
    const types::caption::CaptionDocument* document = nullptr;
    for (const auto& candidate : sequence.caption_documents) {
        if (candidate.id == *sequence.active_caption_document_id) {
            document = &candidate;
            break;
        }
    }
    if (document == nullptr) return std::unexpected(invalid("Embedded captions requested but the active document is missing"));

    const FrameWindow window = frame_range.value_or(FrameWindow{0, spec.explicit_duration.value_or(0)});
    std::vector<CandidateCue> candidates;
    for (auto& clip : types::caption::projection::project_document_cues(*document, document->id, std::nullopt)) {
        auto candidate = candidate_from_clip(std::move(clip), spec, window);
        if (!candidate) return std::unexpected(candidate.error());
        if (*candidate) candidates.push_back(std::move(**candidate));
    }

    std::map<std::uint32_t, BoundaryEvents> boundaries;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        boundaries[candidates[i].start_frame].starts.push_back(i);
        boundaries[candidates[i].end_frame].ends.push_back(i);
    }
    std::vector<tl::EmbeddedSubtitleCue> cues;
    std::set<std::size_t> active;
    std::optional<std::uint32_t> previous;
    for (const auto& [frame, events] : boundaries) {
        if (previous && *previous < frame && !active.empty()) {
            std::vector<std::string> texts;
            for (const std::size_t index : active) texts.push_back(candidates[index].text);
            append_interval(cues, utils::join(texts, "\n"), *previous, frame);
        }
        for (const std::size_t index : events.ends) active.erase(index);
        for (const std::size_t index : events.starts) active.insert(index);
        previous = frame;
    }
    if (cues.empty()) return Track();
    return Track(tl::EmbeddedSubtitleTrack{std::move(*language), std::move(cues)});
}

}  // namespace tavik::mlt_engine::export_captions
