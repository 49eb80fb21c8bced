#include "mlt_engine/compiler/special_clips.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "mlt_engine/compiler/crop.hpp"
#include "effect_filters/frame_time.hpp"
#include "effect_filters/scalar_control.hpp"
#include "mlt_engine/compiler/timeline_driver.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "mlt_engine/compiler/video_transform.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::ClipSpec;
using mlt::timeline::TrackKind;

TransformContext profile_transform_context(const RenderContext& render, std::uint32_t duration) {
    TransformContext t;
    t.source_width = render.profile_width;
    t.source_height = render.profile_height;
    t.crop_reference_width = render.profile_width;
    t.crop_reference_height = render.profile_height;
    t.sequence_width = render.sequence_width;
    t.sequence_height = render.sequence_height;
    t.fps_num = render.frame_rate_num;
    t.fps_den = render.frame_rate_den;
    t.duration_frames = duration;
    t.force = false;
    return t;
}

// The grade and effects of a clip without media; with effects off an empty
// grade, so only what the stack always emits remains.
CompileResult<std::vector<mlt::timeline::VideoFilterSpec>> special_clip_filters(
    const types::ColorOps& color_ops, std::span<const types::VideoEffect> effects, const utils::Uuid& clip_id,
    const std::string& owner, const RenderContext& render, std::uint32_t duration, bool effects_on,
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry) {
    const EffectHostTiming host{render.frame_rate_num, render.frame_rate_den, duration};
    const ClipFilterContext context{clip_id, std::nullopt, registry};
    auto stack = effects_on
                     ? compile_video_filter_stack_with_grade(color_ops, effects, owner, host, std::nullopt, context)
                     : compile_video_filter_stack_with_grade(types::ColorOps{}, {}, owner, host, std::nullopt, context);
    if (!stack) return std::unexpected(std::move(stack.error()));
    return std::move(stack->filters);
}

CompileResult<ScalarControl> opacity_control(const types::AnimatableValue<double>& opacity, std::string_view name,
                                             const std::string& context, const RenderContext& render,
                                             std::uint32_t duration) {
    return compile_scalar_control(opacity, name, context, {0.0, 1.0},
                                  {render.frame_rate_num, render.frame_rate_den, duration});
}

}  // namespace

CompileResult<ClipRange> clip_range(const types::Time& timeline_in, const types::Time& timeline_out,
                                    std::string_view kind, const utils::Uuid& clip_id, std::uint32_t frame_rate_num,
                                    std::uint32_t frame_rate_den) {
    auto in = time_to_frame(timeline_in, frame_rate_num, frame_rate_den, "special clip timeline in");
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = time_to_frame(timeline_out, frame_rate_num, frame_rate_den, "special clip timeline out");
    if (!out) return std::unexpected(std::move(out.error()));
    if (*in >= *out) {
        return unsupported<ClipRange>("zero-duration special clip", std::string(kind) + " " + clip_id.to_string());
    }
    return ClipRange{*in, *out - *in};
}

CompileResult<ClipSpec> compile_nested_clip(const types::clip::NestedClip& clip, const TrackCompileContext& context,
                                            TrackKind track_kind, const VisitingSet& visiting) {
    const RenderContext& render = context.render;
    const std::string id = clip.id.to_string();
    const auto found = std::find_if(context.sequences.begin(), context.sequences.end(),
                                    [&](const types::Sequence& s) { return s.id == clip.sequence_ref; });
    if (found == context.sequences.end()) {
        return std::unexpected(MltCompileError(compile_error_kind::MissingSequence{clip.id, clip.sequence_ref}));
    }
    if (visiting.contains(clip.sequence_ref)) {
        return std::unexpected(MltCompileError(compile_error_kind::NestedSequenceCycle{clip.sequence_ref}));
    }
    // The root is depth 0; each nested compile adds one.
    if (visiting.depth() > kMaxNestingDepth) return unsupported<ClipSpec>("nested sequence depth", id);

    // The child renders at the parent's size and rate so its frames line up.
    types::Sequence child = *found;
    child.width = render.sequence_width;
    child.height = render.sequence_height;
    child.fps = static_cast<double>(render.frame_rate_num) / static_cast<double>(render.frame_rate_den);
    child.sample_rate = render.sample_rate;
    const TimelineCompileInput input{child, context.sequences, context.media_items, context.warp_registry,
                                     context.options};
    auto nested = build_timeline_spec_inner(input, visiting.with(clip.sequence_ref),
                                            {render.is_export, render.non_interactive});
    if (!nested) return std::unexpected(std::move(nested.error()));

    auto range = clip_range(clip.timeline_in, clip.timeline_out, "nested", clip.id, render.frame_rate_num,
                            render.frame_rate_den);
    if (!range) return std::unexpected(std::move(range.error()));
    if (nested->explicit_duration.value_or(0) < range->duration) {
        return unsupported<ClipSpec>("nested clip range longer than referenced sequence", id);
    }

    ClipSpec spec;
    spec.source = mlt::timeline::clip_source::Nested{std::move(*nested)};
    spec.timeline_start = range->in_frame;
    spec.duration = range->duration;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.source_frame_offset = 0.0;
    spec.audio_gain = 1.0;
    if (track_kind == TrackKind::AudioOnly) return spec;

    auto opacity = opacity_control(clip.opacity, "nested clip opacity", id, render, range->duration);
    if (!opacity) return std::unexpected(std::move(opacity.error()));
    auto crop = compile_static_crop(clip.spatial.crop, render.profile_width, render.profile_height,
                                    render.profile_width, render.profile_height, id);
    if (!crop) return std::unexpected(std::move(crop.error()));
    auto transform = compile_video_transform(clip.spatial, clip.blend_mode, {}, id,
                                             profile_transform_context(render, range->duration));
    if (!transform) return std::unexpected(std::move(transform.error()));
    auto filters = special_clip_filters(clip.color_ops, clip.effects, clip.id, id, render, range->duration,
                                        context.options.effects, context.warp_registry);
    if (!filters) return std::unexpected(std::move(filters.error()));

    spec.opacity = opacity->value;
    spec.opacity_curve = std::move(opacity->curve);
    spec.crop = std::move(*crop);
    spec.transform = std::move(*transform);
    spec.video_filters = std::move(*filters);
    return spec;
}

CompileResult<ClipSpec> compile_adjustment_clip(const types::clip::AdjustmentLayerClip& clip,
                                                const RenderContext& render, bool effects) {
    const std::string id = clip.id.to_string();
    auto range = clip_range(clip.timeline_in, clip.timeline_out, "adjustment", clip.id, render.frame_rate_num,
                            render.frame_rate_den);
    if (!range) return std::unexpected(std::move(range.error()));
    auto opacity = opacity_control(clip.opacity, "adjustment opacity", id, render, range->duration);
    if (!opacity) return std::unexpected(std::move(opacity.error()));
    // Only the blend mode can make a transform here.
    auto transform = compile_video_transform(types::SpatialOps{}, clip.blend_mode, {}, id,
                                             profile_transform_context(render, range->duration));
    if (!transform) return std::unexpected(std::move(transform.error()));
    auto filters =
        special_clip_filters(clip.color_ops, clip.effects, clip.id, id, render, range->duration, effects, nullptr);
    if (!filters) return std::unexpected(std::move(filters.error()));

    ClipSpec spec;
    spec.source = mlt::timeline::clip_source::Adjustment{};
    spec.timeline_start = range->in_frame;
    spec.duration = range->duration;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.audio_gain = 1.0;
    spec.opacity = opacity->value;
    spec.opacity_curve = std::move(opacity->curve);
    spec.transform = std::move(*transform);
    spec.video_filters = std::move(*filters);
    return spec;
}

}  // namespace tavik::mlt_engine::compiler
