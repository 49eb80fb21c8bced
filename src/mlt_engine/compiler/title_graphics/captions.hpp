#pragma once
// A caption drawn by the compiler (when the HTML caption page does not draw
// the captions): its layer painted once at its first frame and moved by the
// overlay's transform and opacity.

#include "mlt_engine/compiler/title_graphics/raster.hpp"
#include "types/clip/caption_clip.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

CompileResult<mlt::timeline::ClipSpec> compile_caption_clip(const types::clip::CaptionClip& clip,
                                                            const RenderContext& context);

}  // namespace tavik::mlt_engine::compiler::title_graphics
