#include "html_composition/layout.hpp"

#include <nlohmann/json.hpp>

#include "graphic_placements.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::html_composition_layout {

namespace {
constexpr std::string_view kGraphicCodec = "html-composition";
}

std::vector<GraphicClip> graphic_clips(const types::Sequence& sequence,
                                       std::span<const types::MediaItem> media_items) {
    // The placement reads only graphic items, so only those are copied for it.
    std::vector<types::MediaItem> graphic_items;
    for (const auto& item : media_items) {
        if (!item.is_offline && item.media_info.codec_video == kGraphicCodec) graphic_items.push_back(item);
    }
    std::vector<GraphicClip> out;
    if (graphic_items.empty()) return out;
    std::map<utils::Uuid, const types::MediaItem*> graphics;
    for (const auto& item : graphic_items) graphics.emplace(item.id, &item);
    const auto states = graphic_anchor::sequence_states(sequence, graphic_items);
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            const auto graphic = graphics.find(clip->media_ref);
            if (graphic == graphics.end()) continue;
            GraphicClip placed{clip->id, graphic->second->id, graphic->second->file_path, std::nullopt, false};
            if (auto state = states.find(clip->id.to_string()); state != states.end()) {
                placed.placement = state->second.to_page_json();
            }
            out.push_back(std::move(placed));
        }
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

}  // namespace tavik::html_composition_layout
