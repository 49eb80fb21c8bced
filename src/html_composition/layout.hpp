#pragma once
// The HTML graphic clips of a sequence as laid out for rendering, and what
// the engine must draw for each: the document and the clip's placement
// state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html_engine/graphics_placement.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::html_composition_layout {

struct GraphicClip {
    utils::Uuid clip_id;
    utils::Uuid media_id;
    // The media item's file.
    std::filesystem::path document;
    // The placement state (JSON text the page reads), none when the graphic
    // declares no anchors.
    std::optional<std::string> placement;
    // Drawn by the preview's own program overlay instead of the render
    // graph: nothing opaque of a higher track overlaps it in time.
    bool overlay = false;
    // Sequence seconds on the sequence's frame grid, [start, end).
    double start = 0;
    double end = 0;
    // Composition seconds shown at `start` (the clip's source in-point).
    double offset = 0;
    // The track's position among the sequence's video tracks, 0 = first.
    std::uint32_t track = 0;
};

// Seconds of a time on the frame grid of `fps`: the nearest frame (halves
// up) when the time and the rate allow, else the time as it is.
double grid_seconds(std::int64_t num, std::uint32_t den, double fps);

// Every enabled clip of online HTML graphic media ("html-composition") on a
// visible video track: the top track first, a track's clips in order.
// Clips, mattes and other opaque items of a higher track, and graphics that
// are covered themselves, hide what lies below; captions, disabled clips and
// overlay graphics do not.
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
    // The request to_json wrote, as a frame source hands it back; none
    // without a document. A clip id that does not read stays nil: drawing
    // needs only the document and its state.
    static std::optional<GraphicRequest> from_json(std::string_view text);

    friend bool operator==(const GraphicRequest&, const GraphicRequest&) = default;
};

}  // namespace tavik::html_composition_layout

namespace tavik::html_composition {

// The placements of the overlay graphic clips, in graphic_clips order: what
// the program overlay draws above the decoded picture.
std::vector<html_engine::GraphicsPlacement> graphics_placements(const types::Sequence& sequence,
                                                                std::span<const types::MediaItem> media_items);

}  // namespace tavik::html_composition
