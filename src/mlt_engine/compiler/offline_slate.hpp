#pragma once
// A media clip whose media is gone still holds its place on a video track:
// previews show a dark red "Media Offline" slate there, exports plain black.
// Each picture is drawn once per kind and size, baked as an RGBA asset and
// reused for the life of the process.

#include <cstdint>
#include <optional>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/source.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"

namespace tavik::mlt_engine::compiler {

enum class OfflineMediaFill : std::uint8_t { Slate, Black };

// None on an audio track (the clip is silent); on a video track a full-frame
// picture clip with the forced identity transform. The clip's own
// transform, opacity and effects are not applied.
CompileResult<std::optional<mlt::timeline::ClipSpec>> compile_offline_media_clip(const types::clip::Clip& clip,
                                                                                 mlt::timeline::TrackKind track_kind,
                                                                                 const RenderContext& context);

// The picture's asset, from the process-wide cache when its file still exists.
CompileResult<mlt::timeline::ClipSource> offline_fill_source(OfflineMediaFill fill, std::uint32_t width,
                                                             std::uint32_t height);

// The picture itself, straight RGBA.
CompileResult<std::vector<std::uint8_t>> draw_offline_fill(OfflineMediaFill fill, std::uint32_t width,
                                                           std::uint32_t height);

}  // namespace tavik::mlt_engine::compiler
