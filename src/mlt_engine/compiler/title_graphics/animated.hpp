#pragma once
// Titles whose picture changes from frame to frame (a text layer with a
// motion, a caption with a fade, an inline transform or karaoke): every
// frame is painted, the frames are aligned on one canvas so that their
// pivots coincide, stored as one RGBA sequence asset and placed with an
// overlay clip. Paintings by the HTML title renderer are remembered by a
// key over their request texts (PAINTED, 64 entries, emptied at once when
// full), so an unchanged animated title costs one hash on a recompile.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mlt_engine/compiler/graphics_assets.hpp"
#include "mlt_engine/compiler/title_graphics/raster.hpp"
#include "types/caption/document.hpp"
#include "types/clip/caption_clip.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

struct PaintedSequence {
    std::filesystem::path path;
    std::vector<std::pair<float, float>> pivots;  // canvas pixels, one per frame
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PaintedSequence&, const PaintedSequence&) = default;
};

using PaintedKey = std::array<std::uint8_t, 32>;

// The layer of frame j of the grid.
using FrameLayerFn = std::function<CompileResult<ActiveLayer>(std::uint32_t j, const GraphicsFrameGrid& grid)>;

CompileResult<mlt::timeline::ClipSpec> compile_rasterized_overlay_sequence(const utils::Uuid& layer_id,
                                                                           const types::Time& timeline_in,
                                                                           const types::Time& timeline_out,
                                                                           const RenderContext& context,
                                                                           const FrameLayerFn& frame_layer);

// None when the HTML title renderer does not draw, or any layer has no
// request (caption layers never have one).
std::optional<PaintedKey> painted_key(const std::vector<ActiveLayer>& layers);
// A remembered painting whose file still exists.
std::optional<PaintedSequence> painted_sequence(const PaintedKey& key);
void remember_painted(const PaintedKey& key, PaintedSequence painted);
// How many paintings are remembered (for tests of the bound).
std::size_t painted_count();

CompileResult<PaintedSequence> paint_sequence(const std::vector<ActiveLayer>& layers, const utils::Uuid& id);

// The canvas that aligns pictures on their pivots, and the frames placed on it.
CompileResult<std::pair<std::vector<RgbaPicture>, PaintedSequence>> align_on_canvas(
    const std::vector<GraphicsRaster>& pictures);

// TextRaster with context "animated text canvas".
MltCompileError raster_canvas_error(std::string_view reason);

// A caption projected from the active caption document: static captions
// take compile_caption_clip; captions whose cue fades, transforms inline or
// sings karaoke are painted frame by frame.
CompileResult<mlt::timeline::ClipSpec> compile_document_caption_clip(const types::clip::CaptionClip& clip,
                                                                     const types::caption::CaptionDocument& document,
                                                                     const RenderContext& context);

}  // namespace tavik::mlt_engine::compiler::title_graphics
