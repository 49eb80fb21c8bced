#include "mlt_engine/compiler/title_graphics/captions.hpp"

#include "preview/descriptor/clip_layers.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

CompileResult<mlt::timeline::ClipSpec> compile_caption_clip(const types::clip::CaptionClip& clip,
                                                            const RenderContext& context) {
    auto grid = graphics_frame_grid(clip.timeline_in, clip.timeline_out, context);
    if (!grid) return std::unexpected(std::move(grid.error()));
    return compile_static_overlay(clip.id, *grid, context, [&](std::uint32_t j) -> CompileResult<ActiveLayer> {
        return preview::descriptor::caption_clip_to_active_layer_at_dimensions(
            clip, context.sequence_width, context.sequence_height, 0, grid->clip_time(j));
    });
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
