#pragma once
// One media clip of a compiled track: whether it renders, which file is
// decoded (the media's own file, its proxy or its small tile proxy), how its
// times map to frames, and its clip contract from the clip compilers.

#include <cstdint>
#include <expected>
#include <optional>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"

namespace tavik::mlt_engine::compiler {

struct TrackCompileContext;

// Nothing for a clip that is not rendered (disabled, muted on an audio
// track, missing or offline media on an audio track); `track_kind` is
// VideoOnly or AudioOnly.
std::expected<std::optional<mlt::timeline::ClipSpec>, MltCompileError> compile_media_clip(
    const TrackCompileContext& context, mlt::timeline::TrackKind track_kind, const types::clip::Clip& clip);

}  // namespace tavik::mlt_engine::compiler
