#include "graphic_anchor_placements.hpp"

#include <cmath>

#include "types/project.hpp"
#include "utils/json/detail/number.hpp"
#include "utils/json/json.hpp"

namespace tavik::graphic_anchor {

namespace {

constexpr std::string_view kGraphicCodec = "html-composition";

bool append_key(std::string& out, const std::string& key) {
    auto quoted = json::to_text(key);
    if (!quoted) return false;
    out += *quoted;
    out += ':';
    return true;
}

bool append_number(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    json::detail::append_f64(out, value);
    return true;
}

}  // namespace

std::optional<std::string> PlacementState::to_page_json() const {
    if (empty()) return std::nullopt;
    std::string out = "{";
    if (!beats.empty()) {
        out += "\"beats\":{";
        bool first = true;
        for (const auto& [id, start] : beats) {
            if (!first) out += ',';
            first = false;
            if (!append_key(out, id) || !append_number(out, start)) return std::nullopt;
        }
        out += '}';
    }
    if (!tracks.empty()) {
        if (!beats.empty()) out += ',';
        out += "\"tracks\":{";
        bool first = true;
        for (const auto& [name, samples] : tracks) {
            if (!first) out += ',';
            first = false;
            if (!append_key(out, name)) return std::nullopt;
            out += '[';
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (i > 0) out += ',';
                out += '[';
                for (std::size_t k = 0; k < 3; ++k) {
                    if (k > 0) out += ',';
                    if (!append_number(out, samples[i][k])) return std::nullopt;
                }
                out += ']';
            }
            out += ']';
        }
        out += '}';
    }
    out += '}';
    return out;
}

PlacementState placement_state(const types::Sequence& sequence, const types::clip::Clip& graphic,
                               const DocumentAnchors& anchors) {
    const double in = graphic.timeline_in.to_seconds();
    const double src = graphic.source_in.to_seconds();
    const double duration = anchors.duration_secs;
    const auto visible = [&](double local) { return 0 <= local && local < duration; };

    PlacementState state;
    for (const auto& [id, anchor] : anchors.beats) {
        const auto t = anchor.timeline_secs(sequence);
        if (!t) continue;
        const double local = src + (*t - in);
        if (!visible(local)) continue;
        state.beats[id] = std::round(local * 1000.0) / 1000.0;
    }
    const double width = anchors.width;
    const double height = anchors.height;
    for (const TrackedPath& path : anchors.tracked) {
        std::vector<Sample> kept;
        for (const Sample& sample : path.samples) {
            const auto t = source_on_timeline(sequence, path.clip, sample[0]);
            if (!t) continue;
            const double local = src + (*t - in);
            if (!visible(local)) continue;
            kept.push_back({local, sample[1] * width, sample[2] * height});
        }
        if (!kept.empty()) state.tracks[path.name] = std::move(kept);
    }
    return state;
}

std::map<std::string, PlacementState> sequence_states(const types::Sequence& sequence,
                                                      const std::vector<types::MediaItem>& media_items) {
    std::map<utils::Uuid, const std::string*> graphics;
    for (const auto& item : media_items) {
        if (!item.is_offline && item.media_info.codec_video == kGraphicCodec) graphics.emplace(item.id, &item.file_path);
    }
    std::map<std::string, PlacementState> out;
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            const auto graphic = graphics.find(clip->media_ref);
            if (graphic == graphics.end()) continue;
            const auto anchors = anchors_of(*graphic->second);
            PlacementState state = placement_state(sequence, *clip, *anchors);
            if (!state.empty()) out[clip->id.to_string()] = std::move(state);
        }
    }
    return out;
}

}  // namespace tavik::graphic_anchor
