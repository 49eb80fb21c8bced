#include "mlt_engine/flat_compiler/compiler_convert.hpp"

#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_ops.hpp"
#include "fonts/resolver.hpp"
#include "mlt_engine/flat_compiler/compiler_convert_ops.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "mlt_engine/flat_compiler/compiler_convert_text.hpp"
#include "bridge/compiler_time.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::compiler_convert {

namespace ast = taviklang::ast;
using compiler_time::from_secs;
using compiler_time::to_ast;

namespace {

std::optional<ast::ColorSpace> media_color_space(const types::MediaItem& media) {
    const auto& meta = media.color.interpretation ? media.color.interpretation : media.color.source;
    if (!meta) return std::nullopt;
    if (meta->transfer == types::ColorTransfer::Srgb) return ast::ColorSpace::Srgb;
    if (meta->transfer == types::ColorTransfer::Linear) return ast::ColorSpace::Linear;
    switch (meta->primaries) {
        case types::ColorPrimaries::Bt709:
        case types::ColorPrimaries::Bt601_525:
        case types::ColorPrimaries::Bt601_625: return ast::ColorSpace::Rec709;
        case types::ColorPrimaries::Bt2020: return ast::ColorSpace::Rec2020;
        default: return std::nullopt;
    }
}

// The audio range end clamped to the media like the picture's, or the
// clamped picture end when the clip has no range of its own.
types::Time audio_bound(const std::optional<types::Time>& own, const types::Time& fallback, double length) {
    if (!own) return fallback;
    if (length == 0) return *own;
    return from_secs(std::clamp(own->to_seconds(), 0.0, length));
}

std::vector<ast::MaskNode> convert_masks(const std::vector<types::Mask>& masks) {
    std::vector<ast::MaskNode> out;
    out.reserve(masks.size());
    for (const auto& mask : masks) out.push_back(bridge::mask_to_ast(mask));
    return out;
}

rt::RenderSegment span_segment(const utils::Uuid& id, const types::Time& in, const types::Time& out) {
    rt::RenderSegment s;
    s.id = id.to_string();
    s.timeline_in = s.source_in = s.audio_source_in = to_ast(in);
    s.timeline_out = s.source_out = s.audio_source_out = to_ast(out);
    s.speed = ast::AnimatableValue<double>::fixed(1.0);
    return s;
}

std::optional<ast::StrokePosition> stroke_position(types::clip::StrokePosition p) {
    switch (p) {
        case types::clip::StrokePosition::Inner: return ast::StrokePosition::Inner;
        case types::clip::StrokePosition::Center: return std::nullopt;
        case types::clip::StrokePosition::Outer: return ast::StrokePosition::Outer;
    }
    return std::nullopt;
}

ast::TextAlign text_align(types::clip::TextAlign a) {
    switch (a) {
        case types::clip::TextAlign::Left: return ast::TextAlign::Left;
        case types::clip::TextAlign::Center: return ast::TextAlign::Center;
        case types::clip::TextAlign::Right: return ast::TextAlign::Right;
    }
    return ast::TextAlign::Center;
}

template <class C>
rt::ResolvedText text_entry(const C& clip, const std::string& color, std::uint32_t width, std::uint32_t height) {
    rt::ResolvedText t;
    t.id = clip.id.to_string();
    t.content = clip.content;
    t.font_family = fonts::resolve_font_family(clip.font_family, clip.content).family;
    t.font_size = double(clip.font_size);
    t.color = color;
    t.bold = clip.bold;
    t.italic = clip.italic;
    t.align = text_align(clip.text_align);
    if (clip.stroke) t.stroke = ast::TextStroke{clip.stroke->color, clip.stroke->width, stroke_position(clip.stroke->position)};
    if (clip.shadow) {
        t.shadow = ast::TextShadow{clip.shadow->color, clip.shadow->offset_x, clip.shadow->offset_y, clip.shadow->blur};
    }
    if (clip.background) {
        t.background = ast::TextBackground{clip.background->color, clip.background->padding, std::nullopt};
        if (clip.background->corner_radius > 0) t.background->radius = clip.background->corner_radius;
    }
    t.position = compiler_convert_text::convert_text_position_with_anchor(
        clip.position, {clip.content, double(clip.font_size), width, height, clip.text_align});
    t.box_width = clip.box_width;
    t.box_height = clip.box_height;
    t.timeline_in = to_ast(clip.timeline_in);
    t.timeline_out = to_ast(clip.timeline_out);
    return t;
}

}  // namespace

std::optional<ast::BlendMode> convert_blend_mode(types::clip::BlendMode mode) {
    using E = types::clip::BlendMode;
    using A = ast::BlendMode;
    switch (mode) {
        case E::Normal:
        case E::Dissolve: return std::nullopt;
        case E::DarkerColor: return A::Darken;
        case E::LighterColor: return A::Lighten;
        case E::Darken: return A::Darken;
        case E::Multiply: return A::Multiply;
        case E::ColorBurn: return A::ColorBurn;
        case E::LinearBurn: return A::LinearBurn;
        case E::Lighten: return A::Lighten;
        case E::Screen: return A::Screen;
        case E::ColorDodge: return A::ColorDodge;
        case E::Add: return A::Add;
        case E::Overlay: return A::Overlay;
        case E::SoftLight: return A::SoftLight;
        case E::HardLight: return A::HardLight;
        case E::VividLight: return A::VividLight;
        case E::LinearLight: return A::LinearLight;
        case E::PinLight: return A::PinLight;
        case E::HardMix: return A::HardMix;
        case E::Difference: return A::Difference;
        case E::Exclusion: return A::Exclusion;
        case E::Subtract: return A::Subtract;
        case E::Hue: return A::Hue;
        case E::Saturation: return A::Saturation;
        case E::Color: return A::Color;
        case E::Luminosity: return A::Luminosity;
    }
    return std::nullopt;
}

ast::TransitionType convert_transition_kind(types::TransitionType type) {
    using E = types::TransitionType;
    using A = ast::TransitionType;
    switch (type) {
        case E::Fade: return A::Fade;
        case E::Dissolve:
        case E::FilmDissolve:
        case E::NonAdditiveDissolve:
        case E::AdditiveDissolve:
        case E::MorphCut: return A::Dissolve;
        case E::ClockWipe:
        case E::Wipe:
        case E::PageTurn: return A::Wipe;
        case E::Slide:
        case E::Split: return A::Slide;
        case E::Push: return A::Push;
        case E::ZoomIn: return A::ZoomIn;
        case E::ZoomOut: return A::ZoomOut;
        case E::IrisOpen: return A::IrisOpen;
        case E::IrisClose: return A::IrisClose;
        case E::Pixelize: return A::Pixelize;
        case E::DipToBlack: return A::DipToBlack;
        case E::DipToWhite: return A::DipToWhite;
        case E::Cover: return A::Cover;
        case E::Reveal: return A::Reveal;
        case E::Squeeze: return A::Squeeze;
        case E::Radial: return A::Radial;
        case E::Glitch: return A::Glitch;
        case E::BlurDissolve: return A::BlurDissolve;
        case E::LumaFade: return A::LumaFade;
    }
    return A::Dissolve;
}

rt::RenderSegment build_render_segment(const types::clip::Clip& clip, const types::MediaItem& media,
                                       bool track_is_audio,
                                       const compiler_convert_audio::TrackAudioContext& track_audio) {
    const auto& info = media.media_info;
    rt::RenderSegment s;
    const bool has_picture = info.width != 0 && info.height != 0;
    if (track_is_audio) {
        s.kind = rt::SegmentKind::Audio;
    } else if (has_picture) {
        s.kind = info.fps > 0 ? rt::SegmentKind::Video : rt::SegmentKind::Image;
    } else {
        s.kind = info.has_audio ? rt::SegmentKind::Audio : rt::SegmentKind::Video;
    }
    if (info.fps > 0) s.source_fps = info.fps;
    if (info.width != 0) s.source_width = info.width;
    if (info.height != 0) s.source_height = info.height;
    if (info.has_audio && info.channels != 0) s.source_channels = info.channels;
    if (info.has_audio && info.sample_rate != 0) s.source_sample_rate = info.sample_rate;

    const auto bounds = compiler_convert_source::clamped_media_source_bounds(clip, media);
    const double length = compiler_convert_source::media_length_secs(media);
    s.timeline_in = to_ast(clip.timeline_in);
    s.timeline_out = to_ast(bounds.timeline_out);
    s.source_in = to_ast(bounds.source_in);
    s.source_out = to_ast(bounds.source_out);
    s.audio_source_in = to_ast(audio_bound(clip.audio_source_in, bounds.source_in, length));
    s.audio_source_out = to_ast(audio_bound(clip.audio_source_out, bounds.source_out, length));

    s.color = compiler_convert_ops::convert_color_ops(clip.color_ops);
    if (!s.color.color_space) s.color.color_space = media_color_space(media);
    s.id = clip.id.to_string();
    s.name = media.file_name;
    s.path = utils::lossy_utf8(media.file_path);
    s.speed = bridge::animatable_f64_to_ast(clip.speed);
    s.reverse = clip.reverse;
    s.opacity = bridge::animatable_f64_to_ast(clip.opacity);
    s.blend_mode = convert_blend_mode(clip.blend_mode);
    if (clip.freeze_frame) {
        s.freeze = rt::Freeze{ast::Duration::from_secs(*clip.freeze_frame),
                              ast::Duration::from_secs((clip.timeline_out - clip.timeline_in).to_seconds())};
    }
    s.spatial = compiler_convert_ops::convert_spatial_ops(clip.spatial);
    s.effects = compiler_convert_ops::convert_effects(clip.effects);
    s.masks = convert_masks(clip.masks);
    s.input_lut = compiler_convert_ops::convert_input_lut(clip.color_ops.input_lut);
    s.audio = compiler_convert_audio::bake_track_audio(compiler_convert_audio::convert_clip_audio_ops(clip), track_audio,
                                                       clip.timeline_in);
    return s;
}

rt::RenderSegment build_color_matte_segment(const types::clip::ColorMatteClip& matte) {
    rt::RenderSegment s = span_segment(matte.id, matte.timeline_in, matte.timeline_out);
    s.kind = rt::SegmentKind::Image;
    s.opacity = bridge::animatable_f64_to_ast(matte.opacity);
    s.matte_color = matte.color;
    return s;
}

rt::RenderSegment build_adjustment_segment(const types::clip::AdjustmentLayerClip& adjustment) {
    rt::RenderSegment s = span_segment(adjustment.id, adjustment.timeline_in, adjustment.timeline_out);
    s.kind = rt::SegmentKind::Video;
    s.color = compiler_convert_ops::convert_color_ops(adjustment.color_ops);
    s.effects = compiler_convert_ops::convert_effects(adjustment.effects);
    s.opacity = bridge::animatable_f64_to_ast(adjustment.opacity);
    s.blend_mode = convert_blend_mode(adjustment.blend_mode);
    s.input_lut = compiler_convert_ops::convert_input_lut(adjustment.color_ops.input_lut);
    // An adjustment has no sound of its own.
    s.audio.mute = true;
    return s;
}

TransitionBounds transition_bounds_at_cut(const types::Time& cut, const types::Transition& transition) {
    const types::Time& d = transition.duration;
    switch (transition.alignment) {
        case types::TransitionAlign::Start: return {cut, cut + d};
        case types::TransitionAlign::End: return {cut - d, cut};
        case types::TransitionAlign::Center: {
            const types::Time half = from_secs(d.to_seconds() / 2);
            return {cut - half, cut + half};
        }
    }
    return {cut, cut};
}

namespace {

constexpr double kCutSlack = 0.000001;

bool meets_cut(const types::Time& next_in, const types::Time& cut, const types::Time& duration) {
    const double in = next_in.to_seconds();
    const double c = cut.to_seconds();
    return in >= c - duration.to_seconds() - kCutSlack && in <= c + kCutSlack;
}

rt::ResolvedTransition resolved(const types::Transition& t, const types::Time& cut, std::size_t from, std::size_t to) {
    const TransitionBounds b = transition_bounds_at_cut(cut, t);
    rt::ResolvedTransition out;
    out.kind = convert_transition_kind(t.transition_type);
    out.start = to_ast(b.start);
    out.end = to_ast(b.end);
    out.from_segment = from;
    out.to_segment = to;
    out.alignment = static_cast<ast::TransitionAlign>(t.alignment);
    if (t.direction) out.direction = static_cast<ast::TransitionDirection>(*t.direction);
    out.feather = t.feather;
    return out;
}

}  // namespace

void collect_transitions(const std::vector<compiler_convert_audio::ClipSegment>& pairs,
                         std::vector<rt::ResolvedTransition>& out) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const types::clip::Clip& a = *pairs[i].first;
        if (a.transition_out && i + 1 < pairs.size()) {
            const types::clip::Clip& b = *pairs[i + 1].first;
            if (meets_cut(b.timeline_in, a.timeline_out, a.transition_out->duration)) {
                out.push_back(resolved(*a.transition_out, a.timeline_out, pairs[i].second, pairs[i + 1].second));
            }
        }
        if (i > 0 && a.transition_in) {
            const types::clip::Clip& p = *pairs[i - 1].first;
            if (!p.transition_out && meets_cut(a.timeline_in, p.timeline_out, a.transition_in->duration)) {
                out.push_back(resolved(*a.transition_in, p.timeline_out, pairs[i - 1].second, pairs[i].second));
            }
        }
    }
}

rt::ResolvedText build_resolved_text(const types::clip::TextClip& text, std::uint32_t width, std::uint32_t height) {
    rt::ResolvedText t = text_entry(text, text.font_color, width, height);
    t.scale = bridge::animatable_scale_to_ast(text.scale);
    t.rotation = bridge::animatable_f64_to_ast(text.rotation);
    t.opacity = bridge::animatable_f64_to_ast(text.opacity);
    return t;
}

rt::ResolvedText build_resolved_caption(const types::clip::CaptionClip& caption, std::uint32_t width,
                                        std::uint32_t height) {
    // Captions keep the record's defaults: full size, upright, opaque.
    return text_entry(caption, caption.font_color, width, height);
}

}  // namespace tavik::state::compiler_convert
