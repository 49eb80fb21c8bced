#include "mlt_engine/compiler/track_compiler.hpp"

#include <limits>
#include <string>

#include "html_engine/caption_page.hpp"
#include "effect_filters/frame_time.hpp"
#include "mlt_engine/compiler/html_graphics_live.hpp"
#include "mlt_engine/compiler/media_clip.hpp"
#include "effect_filters/scalar_control.hpp"
#include "mlt_engine/compiler/special_clips.hpp"
#include "mlt_engine/compiler/timeline_driver.hpp"
#include "mlt_engine/compiler/title_graphics/captions.hpp"
#include "mlt_engine/compiler/title_graphics/raster.hpp"
#include "mlt_engine/compiler/track_transitions.hpp"
#include "mlt_engine/compiler/video_transform.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::ClipSpec;
using mlt::timeline::TrackKind;
using mlt::timeline::TrackSpec;
using types::AnimatableValue;

// With automation off only a fixed value is used: the static one, the
// first keyframe's, or the neutral value of an empty animation.
AnimatableValue<double> fixed_value(const AnimatableValue<double>& value, double neutral) {
    if (const auto* s = std::get_if<types::Static<double>>(&value)) return *s;
    const auto& keys = std::get<types::Animated<double>>(value).keyframes;
    return types::Static<double>{keys.empty() ? neutral : keys.front().value};
}

bool is_full_frame_crop(const std::optional<AnimatableValue<types::CropRect>>& crop) {
    if (!crop) return true;
    const auto* s = std::get_if<types::Static<types::CropRect>>(&*crop);
    if (s == nullptr) return false;
    const auto percent = [](const types::DimensionValue& d, double v) {
        return d.unit == types::DimensionUnit::Percent && d.value == v;
    };
    return percent(s->value.x, 0) && percent(s->value.y, 0) && percent(s->value.width, 100) &&
           percent(s->value.height, 100);
}

CompileResult<ClipSpec> compile_color_matte(const types::clip::ColorMatteClip& matte, const TrackCompileContext& ctx) {
    const RenderContext& render = ctx.render;
    const std::uint32_t num = render.frame_rate_num;
    const std::uint32_t den = render.frame_rate_den;
    const std::string id = matte.id.to_string();
    auto in = time_to_frame(matte.timeline_in, num, den, "matte timeline in");
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = time_to_frame(matte.timeline_out, num, den, "matte timeline out");
    if (!out) return std::unexpected(std::move(out.error()));
    if (*out < *in) {
        return std::unexpected(MltCompileError::invalid_time("matte timeline range", matte.timeline_out - matte.timeline_in));
    }
    if (*out == *in) {
        return std::unexpected(MltCompileError::invalid_time("matte duration", matte.timeline_out - matte.timeline_in));
    }
    const std::uint32_t frames = *out - *in;
    auto opacity = compile_scalar_control(matte.opacity, "matte opacity", id, {0.0, 1.0}, {num, den, frames});
    if (!opacity) return std::unexpected(std::move(opacity.error()));
    if (!is_full_frame_crop(matte.spatial.crop)) return unsupported<ClipSpec>("color matte crop", id);

    TransformContext tc;
    tc.source_width = ctx.profile.width;
    tc.source_height = ctx.profile.height;
    tc.crop_reference_width = ctx.profile.width;
    tc.crop_reference_height = ctx.profile.height;
    tc.sequence_width = render.sequence_width;
    tc.sequence_height = render.sequence_height;
    tc.fps_num = num;
    tc.fps_den = den;
    tc.duration_frames = frames;
    tc.force = false;
    auto transform = compile_video_transform(matte.spatial, matte.blend_mode, {}, id, tc);
    if (!transform) return std::unexpected(std::move(transform.error()));

    ClipSpec spec;
    spec.source = mlt::timeline::clip_source::Color{matte.color};
    spec.timeline_start = *in;
    spec.duration = frames;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.opacity = opacity->value;
    spec.opacity_curve = std::move(opacity->curve);
    spec.transform = std::move(*transform);
    return spec;
}

struct TrackGainPan {
    ScalarControl gain{1.0, std::nullopt};
    ScalarControl pan{0.0, std::nullopt};
};

CompileResult<TrackGainPan> audio_gain_and_pan(const TrackCompileContext& ctx) {
    const types::Track& track = ctx.track;
    const bool automated = track.automation_mode != types::AutomationMode::Off;
    const AnimatableValue<double> volume = automated ? track.volume : fixed_value(track.volume, 1.0);
    const AnimatableValue<double> pan = automated ? track.pan : fixed_value(track.pan, 0.0);
    // Track curves run on the timeline's clock.
    const ScalarTiming timing{ctx.render.frame_rate_num, ctx.render.frame_rate_den, ctx.render.duration_frames};
    auto g = compile_scalar_control(volume, "audio track volume", track.name,
                                    {0.0, std::numeric_limits<double>::max()}, timing);
    if (!g) return std::unexpected(std::move(g.error()));
    auto p = compile_scalar_control(pan, "audio track pan", track.name, {-1.0, 1.0}, timing);
    if (!p) return std::unexpected(std::move(p.error()));
    return TrackGainPan{std::move(*g), std::move(*p)};
}

}  // namespace

CompileResult<std::vector<TrackSpec>> compile_track(const TrackCompileContext& ctx, const VisitingSet& visiting) {
    const types::Track& track = ctx.track;
    const bool audio = track.track_type == types::TrackType::Audio;
    const TrackKind kind = audio ? TrackKind::AudioOnly : TrackKind::VideoOnly;

    // 1. Muted or soloed out: nothing at all.
    if (audio && (track.is_muted || (ctx.solo && !track.is_solo))) return std::vector<TrackSpec>{};

    // 2. Gain and pan of audio tracks.
    TrackGainPan levels;
    if (audio) {
        auto compiled = audio_gain_and_pan(ctx);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        levels = std::move(*compiled);
    }

    // 3-8. The clips in stored order.
    std::vector<ClipSpec> clips;
    std::vector<const types::clip::Clip*> origins;
    std::vector<TrackSpec> overlays;
    // Long tracks would otherwise regrow (and re-fault) these lists many times.
    clips.reserve(track.clips.size());
    origins.reserve(track.clips.size());
    for (const auto& item : track.clips) {
        const std::string id = item.id().to_string();
        std::optional<ClipSpec> spec;
        const types::clip::Clip* origin = nullptr;
        switch (item.kind()) {
            case types::clip::ClipKind::ColorMatte: {
                if (audio) return unsupported<std::vector<TrackSpec>>("color matte on an audio track", id);
                auto matte = compile_color_matte(*item.get_if<types::clip::ColorMatteClip>(), ctx);
                if (!matte) return std::unexpected(std::move(matte.error()));
                spec = std::move(*matte);
                break;
            }
            case types::clip::ClipKind::Adjustment: {
                if (audio) return unsupported<std::vector<TrackSpec>>("adjustment layer on a non-video track", id);
                auto adjustment = compile_adjustment_clip(*item.get_if<types::clip::AdjustmentLayerClip>(), ctx.render,
                                                          ctx.options.effects);
                if (!adjustment) return std::unexpected(std::move(adjustment.error()));
                spec = std::move(*adjustment);
                break;
            }
            case types::clip::ClipKind::Nested: {
                auto nested = compile_nested_clip(*item.get_if<types::clip::NestedClip>(), ctx, kind, visiting);
                if (!nested) return std::unexpected(std::move(nested.error()));
                spec = std::move(*nested);
                break;
            }
            case types::clip::ClipKind::Media: {
                origin = item.get_if<types::clip::Clip>();
                auto media = html_graphics_live::is_graphic_clip(ctx, *origin)
                                 ? html_graphics_live::compile_graphic_clip(ctx, kind, *origin)
                                 : compile_media_clip(ctx, kind, *origin);
                if (!media) return std::unexpected(std::move(media.error()));
                spec = std::move(*media);
                break;
            }
            // Every title layer is an overlay track of its own, in layer order.
            case types::clip::ClipKind::Text: {
                auto layers = title_graphics::compile_title_clip(*item.get_if<types::clip::TextClip>(), ctx.render);
                if (!layers) return std::unexpected(std::move(layers.error()));
                for (auto& layer : *layers) overlays.push_back(overlay_track(std::move(layer)));
                break;
            }
            // When the caption page draws captions, the driver bakes them
            // into a track of their own instead.
            case types::clip::ClipKind::Caption: {
                if (html_engine::captions::engine_draws_captions()) break;
                auto caption = title_graphics::compile_caption_clip(*item.get_if<types::clip::CaptionClip>(), ctx.render);
                if (!caption) return std::unexpected(std::move(caption.error()));
                overlays.push_back(overlay_track(std::move(*caption)));
                break;
            }
        }
        if (spec) {
            clips.push_back(std::move(*spec));
            origins.push_back(origin);
        }
    }

    // 9. Transitions change the clips in place.
    std::vector<TrackSpec> out;
    if (!clips.empty()) {
        auto transitions = compile_track_transitions(kind, origins, clips, ctx.media, ctx.render, ctx.profile);
        if (!transitions) return std::unexpected(std::move(transitions.error()));
        TrackSpec own;
        own.kind = kind;
        own.clips = std::move(clips);
        own.transitions = std::move(*transitions);
        own.gain = levels.gain.value;
        own.gain_curve = std::move(levels.gain.curve);
        own.pan = levels.pan.value;
        own.pan_curve = std::move(levels.pan.curve);
        out.push_back(std::move(own));
    }
    for (auto& overlay : overlays) out.push_back(std::move(overlay));
    return out;
}

}  // namespace tavik::mlt_engine::compiler
