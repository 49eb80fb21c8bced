#include "mlt_engine/compiler/html_graphics_live.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "html_composition/probe.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "mlt_engine/compiler/media_clip.hpp"
#include "mlt_engine/compiler/video_transform.hpp"

namespace tavik::mlt_engine::compiler::html_graphics_live {

namespace layout = html_composition_layout;

namespace {

constexpr std::uint32_t kFallbackWidth = 1920;
constexpr std::uint32_t kFallbackHeight = 1080;

std::uint64_t fit_u32(std::uint64_t v) {
    return std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max());
}

// The slowest speed the clip plays at: the static value, or the smallest
// keyframe but never above 1; none for keyframed speed without keyframes.
std::optional<double> slowest_speed(const types::AnimatableValue<double>& speed) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&speed)) return fixed->value;
    const auto& keys = std::get<types::Animated<double>>(speed).keyframes;
    if (keys.empty()) return std::nullopt;
    double lowest = 1.0;
    for (const auto& k : keys) lowest = std::min(lowest, k.value);
    return lowest;
}

}  // namespace

LivePlan plan(const types::Sequence& sequence, std::span<const types::MediaItem> media_items, std::uint32_t flags) {
    const bool non_interactive = (flags & kNonInteractive) != 0;
    const bool nested = (flags & kNested) != 0;
    const bool renderer = (flags & kRendererInstalled) != 0;
    LivePlan out;
    if (!non_interactive && !renderer) return out;
    for (const auto& clip : layout::graphic_clips(sequence, media_items)) {
        // Overlay-marked clips are drawn by the preview's program overlay in
        // an interactive top-level compile, so the graph leaves them out.
        if (!non_interactive && !nested && clip.overlay) continue;
        auto request = layout::GraphicRequest::placed(clip);
        if (!request) continue;
        out.insert_or_assign(clip.clip_id, std::move(*request));
    }
    return out;
}

BakeRate bake_rate(const types::AnimatableValue<double>& speed, std::uint32_t fps_num, std::uint32_t fps_den) {
    const auto s = slowest_speed(speed);
    if (!s || !std::isfinite(*s) || *s <= 0 || *s >= 1) return {fps_num, fps_den};
    const auto w = static_cast<std::uint64_t>(std::llround(std::max(*s, 0.1) * 1000));
    std::uint64_t num = fit_u32(std::uint64_t(fps_num) * 1000);
    std::uint64_t den = fit_u32(std::uint64_t(fps_den) * w);
    if (num != 0 && den != 0) {
        const std::uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    } else {
        den = std::max<std::uint64_t>(den, 1);
    }
    return {static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)};
}

CompileResult<std::optional<Prepared>> prepare(const types::MediaItem& media,
                                               const std::optional<layout::GraphicRequest>& request,
                                               const types::AnimatableValue<double>& speed,
                                               const RenderContext& context) {
    if (context.non_interactive) {
        const std::optional<std::string> state = request ? request->state : std::nullopt;
        const BakeRate rate = bake_rate(speed, context.frame_rate_num, context.frame_rate_den);
        auto baked = html_graphics::baked_media(media, state, rate.num, rate.den);
        if (!baked) return std::unexpected(baked.error());
        return Prepared{std::move(*baked), std::nullopt};
    }
    if (!request) return std::optional<Prepared>{};

    std::uint32_t width = kFallbackWidth, height = kFallbackHeight;
    if (auto probe = html_composition::probe_for_import(media.file_path); probe && *probe) {
        width = (*probe)->width;
        height = (*probe)->height;
    }
    types::MediaItem replacement = media;
    replacement.media_info.width = width;
    replacement.media_info.height = height;
    replacement.media_info.codec_video = "png";
    replacement.media_info.pixel_aspect_ratio = 1;
    replacement.media_info.has_audio = false;

    std::string error;
    auto text = request->to_json(&error);
    if (!text) return std::unexpected(compile_error_kind::GraphicsBake{media.file_name, error});
    return Prepared{std::move(replacement), mlt::timeline::ClipSource(mlt::timeline::clip_source::HostFrames{
                                                std::move(*text), width, height})};
}

namespace {
constexpr std::string_view kGraphicCodec = "html-composition";
}

bool is_graphic_clip(const TrackCompileContext& context, const types::clip::Clip& clip) {
    const auto found = context.media.find(clip.media_ref);
    if (found == context.media.end() || found->second == nullptr) return false;
    const types::MediaItem& media = *found->second;
    // Offline graphics stay with the media clip compiler's offline handling.
    return !media.is_offline && media.media_info.codec_video == kGraphicCodec;
}

CompileResult<std::optional<mlt::timeline::ClipSpec>> compile_graphic_clip(const TrackCompileContext& context,
                                                                           mlt::timeline::TrackKind track_kind,
                                                                           const types::clip::Clip& clip) {
    using Out = std::optional<mlt::timeline::ClipSpec>;
    if (!clip.is_enabled || track_kind == mlt::timeline::TrackKind::AudioOnly) return Out{};
    const types::MediaItem& media = *context.media.at(clip.media_ref);
    std::optional<layout::GraphicRequest> request;
    if (context.live_plan) {
        if (auto entry = context.live_plan->find(clip.id); entry != context.live_plan->end()) request = entry->second;
    }
    auto prepared = prepare(media, request, clip.speed, context.render);
    if (!prepared) return std::unexpected(prepared.error());
    if (!*prepared) return Out{};

    // The replacement stands in for the graphic in this clip's compile only.
    MediaMap media_map = context.media;
    media_map.insert_or_assign(clip.media_ref, &(*prepared)->media);
    const TrackCompileContext own{context.sequences, context.media_items, context.warp_registry, context.track,
                                  media_map,         context.profile,     context.render,        context.options,
                                  context.solo,      context.live_plan};
    auto compiled = compile_media_clip(own, track_kind, clip);
    if (!compiled) return std::unexpected(compiled.error());
    if (!*compiled || !(*prepared)->source) return compiled;
    mlt::timeline::ClipSpec& placed = **compiled;
    placed.source = *(*prepared)->source;
    // A live source is always placed through a transform. The media clip
    // compiler leaves the transform out for a file of the display size used
    // as it is, which is what the replacement looks like when the graphic's
    // size equals the display size; the forced identity is the one it would
    // have compiled for a proxy of that size.
    if (!placed.transform) {
        TransformContext forced;
        forced.source_width = context.render.display_width;
        forced.source_height = context.render.display_height;
        forced.crop_reference_width = (*prepared)->media.media_info.width;
        forced.crop_reference_height = (*prepared)->media.media_info.height;
        forced.sequence_width = context.render.sequence_width;
        forced.sequence_height = context.render.sequence_height;
        forced.fps_num = context.render.frame_rate_num;
        forced.fps_den = context.render.frame_rate_den;
        forced.duration_frames = placed.duration;
        forced.force = true;
        auto transform =
            compile_video_transform(clip.spatial, clip.blend_mode, clip.masks, clip.id.to_string(), forced);
        if (!transform) return std::unexpected(transform.error());
        placed.transform = std::move(*transform);
    }
    return compiled;
}

}  // namespace tavik::mlt_engine::compiler::html_graphics_live
