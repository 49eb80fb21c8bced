#include "html_composition/layout.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <map>

#include "graphics/graphic_anchor_placements.hpp"
#include "utils/frame_rate.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::html_composition_layout {

namespace {

constexpr std::string_view kGraphicCodec = "html-composition";

struct Interval {
    double start = 0;
    double end = 0;
};

bool overlaps(const std::vector<Interval>& occluders, double start, double end) {
    for (const Interval& o : occluders) {
        if (o.start < end && start < o.end) return true;
    }
    return false;
}

}  // namespace

double grid_seconds(std::int64_t num, std::uint32_t den, double fps) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const std::uint64_t n = rate.numerator;
    const std::uint64_t d = rate.denominator;
    if (num >= 0 && den > 0 && n > 0 && d > 0) {
        using U = unsigned __int128;
        const U scale = U(den) * U(d);
        const U frames = (U(static_cast<std::uint64_t>(num)) * U(n) + scale / 2) / scale;
        if (frames <= U(std::numeric_limits<std::uint32_t>::max())) {
            return static_cast<double>(static_cast<std::uint64_t>(frames)) * static_cast<double>(d) /
                   static_cast<double>(n);
        }
    }
    return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

std::vector<GraphicClip> graphic_clips(const types::Sequence& sequence,
                                       std::span<const types::MediaItem> media_items) {
    std::map<utils::Uuid, const types::MediaItem*> graphics;
    for (const auto& item : media_items) {
        if (!item.is_offline && item.media_info.codec_video == kGraphicCodec) graphics.emplace(item.id, &item);
    }
    std::vector<GraphicClip> out;
    if (graphics.empty()) return out;

    struct Numbered {
        const types::Track* track;
        std::uint32_t number;
    };
    std::vector<Numbered> tracks;
    std::uint32_t number = 0;
    for (const auto& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        if (track.is_visible) tracks.push_back({&track, number});
        ++number;
    }
    const auto seconds = [&](const types::Time& t) { return grid_seconds(t.num, t.den, sequence.fps); };

    std::vector<Interval> above;
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        std::vector<Interval> own;
        for (const auto& item : it->track->clips) {
            if (item.kind() == types::clip::ClipKind::Caption) continue;
            const double start = seconds(item.timeline_in());
            const double end = seconds(item.timeline_out());
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip != nullptr && !clip->is_enabled) continue;
            const auto graphic = clip != nullptr ? graphics.find(clip->media_ref) : graphics.end();
            if (graphic == graphics.end()) {
                own.push_back({start, end});
                continue;
            }
            const bool covered = overlaps(above, start, end);
            // A baked graphic hides what lies below it; an overlay does not.
            if (covered) own.push_back({start, end});
            GraphicClip placed;
            placed.clip_id = clip->id;
            placed.media_id = graphic->second->id;
            placed.document = graphic->second->file_path;
            placed.overlay = !covered;
            placed.start = start;
            placed.end = end;
            placed.offset = seconds(clip->source_in);
            placed.track = it->number;
            if (auto anchors = graphic_anchor::anchors_of(placed.document);
                anchors && (!anchors->beats.empty() || !anchors->tracked.empty())) {
                placed.placement = graphic_anchor::placement_state(sequence, *clip, *anchors).to_page_json();
            }
            out.push_back(std::move(placed));
        }
        above.insert(above.end(), own.begin(), own.end());
    }
    return out;
}

std::set<utils::Uuid> overlay_graphic_clips(const types::Sequence& sequence,
                                            std::span<const types::MediaItem> media_items) {
    std::set<utils::Uuid> out;
    for (const GraphicClip& clip : graphic_clips(sequence, media_items)) {
        if (clip.overlay) out.insert(clip.clip_id);
    }
    return out;
}

std::optional<GraphicRequest> GraphicRequest::placed(const GraphicClip& clip) {
    if (clip.document.empty()) return std::nullopt;
    return GraphicRequest{clip.clip_id, clip.document, clip.placement};
}

std::optional<std::string> GraphicRequest::to_json(std::string* error) const {
    nlohmann::ordered_json out = {{"clip_id", clip_id.to_string()}, {"document", document.string()}};
    if (state) {
        auto parsed = nlohmann::ordered_json::parse(*state, nullptr, false);
        if (parsed.is_discarded()) {
            if (error) *error = "the graphic state is not JSON text";
            return std::nullopt;
        }
        out["state"] = std::move(parsed);
    } else {
        out["state"] = nullptr;
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<GraphicRequest> GraphicRequest::from_json(std::string_view text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto document = parsed.find("document");
    if (document == parsed.end() || !document->is_string() || document->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    GraphicRequest request{{}, std::filesystem::path(document->get<std::string>()), std::nullopt};
    if (const auto id = parsed.find("clip_id"); id != parsed.end() && id->is_string()) {
        if (auto clip = utils::Uuid::parse(id->get_ref<const std::string&>())) request.clip_id = *clip;
    }
    if (const auto state = parsed.find("state"); state != parsed.end() && !state->is_null()) {
        request.state = state->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return request;
}

}  // namespace tavik::html_composition_layout

namespace tavik::html_composition {

std::vector<html_engine::GraphicsPlacement> graphics_placements(const types::Sequence& sequence,
                                                                std::span<const types::MediaItem> media_items) {
    std::vector<html_engine::GraphicsPlacement> out;
    for (auto& clip : html_composition_layout::graphic_clips(sequence, media_items)) {
        if (!clip.overlay) continue;
        out.push_back({clip.document.string(), clip.start, clip.end, clip.offset, clip.track,
                       std::move(clip.placement)});
    }
    return out;
}

}  // namespace tavik::html_composition
