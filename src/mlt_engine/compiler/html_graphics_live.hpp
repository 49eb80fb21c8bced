#pragma once
// How each HTML graphic clip reaches the render graph in one compile: drawn
// on demand through the host-frames source in interactive previews, baked to
// a PNG sequence beforehand for exports and snapshots.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "html_composition/layout.hpp"
#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine::compiler::html_graphics_live {

using LivePlan = std::map<utils::Uuid, html_composition_layout::GraphicRequest>;

// Plan flags, one word.
inline constexpr std::uint32_t kNonInteractive = 1u << 0;
inline constexpr std::uint32_t kNested = 1u << 8;
inline constexpr std::uint32_t kRendererInstalled = 1u << 16;

// The graphic clips the render graph must carry, with their requests.
LivePlan plan(const types::Sequence& sequence, std::span<const types::MediaItem> media_items,
              std::uint32_t flags);

// Nothing (leave the clip out), a replacement media item alone (baked), or a
// replacement with the clip source that draws it.
struct Prepared {
    types::MediaItem media;
    std::optional<mlt::timeline::ClipSource> source;
};

// The bake rate for a clip speed: slow motion bakes more frames.
struct BakeRate {
    std::uint32_t num = 0;
    std::uint32_t den = 1;
    friend bool operator==(const BakeRate&, const BakeRate&) = default;
};
BakeRate bake_rate(const types::AnimatableValue<double>& speed, std::uint32_t fps_num, std::uint32_t fps_den);

CompileResult<std::optional<Prepared>> prepare(const types::MediaItem& media,
                                               const std::optional<html_composition_layout::GraphicRequest>& request,
                                               const types::AnimatableValue<double>& speed,
                                               const RenderContext& context);

// Whether the clip's media is an online HTML graphic, which compiles through
// compile_graphic_clip rather than as plain media.
bool is_graphic_clip(const TrackCompileContext& context, const types::clip::Clip& clip);

// The clip as the media clip compiler compiles its prepared replacement,
// with the live source in place of the file; nothing when the plan leaves it
// out (and on audio tracks: a graphic has no sound).
CompileResult<std::optional<mlt::timeline::ClipSpec>> compile_graphic_clip(const TrackCompileContext& context,
                                                                           mlt::timeline::TrackKind track_kind,
                                                                           const types::clip::Clip& clip);

}  // namespace tavik::mlt_engine::compiler::html_graphics_live
