#pragma once
// The HTML graphic clips of a sequence as laid out for rendering, and what
// the engine must draw for each: the document and the clip's placement
// state.

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::html_composition_layout {

struct GraphicClip {
    utils::Uuid clip_id;
    utils::Uuid media_id;
    std::filesystem::path document;
    // The placement state (JSON text the page reads), none when the clip
    // has nothing placed.
    std::optional<std::string> placement;
    // Drawn by the preview's own program overlay instead of the render
    // graph.
    bool overlay = false;
};

// Every enabled clip of online HTML graphic media ("html-composition"), in
// track order, then clip order.
std::vector<GraphicClip> graphic_clips(const types::Sequence& sequence,
                                       std::span<const types::MediaItem> media_items);

// The ids of the graphic clips that the preview draws as overlays above the
// picture rather than through the render graph.
std::set<utils::Uuid> overlay_graphic_clips(const types::Sequence& sequence,
                                            std::span<const types::MediaItem> media_items);

struct GraphicRequest {
    utils::Uuid clip_id;
    std::filesystem::path document;
    std::optional<std::string> state;

    // The clip's request; none when it has no document to draw.
    static std::optional<GraphicRequest> placed(const GraphicClip& clip);

    // {"clip_id","document","state"}; fails (with the error's text) only on
    // a state that is not JSON text.
    std::optional<std::string> to_json(std::string* error = nullptr) const;

    friend bool operator==(const GraphicRequest&, const GraphicRequest&) = default;
};

}  // namespace tavik::html_composition_layout
