#include "bridge/to_ast_clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/sequence_rate.hpp"
#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_ops.hpp"
#include "bridge/to_ast_text.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace clip = types::clip;

namespace {

constexpr std::uint32_t kFreezeTicks = utils::exact_fraction::kTicksPerSecond;

ast::TransitionType transition_type_to_ast(types::TransitionType type) {
    using M = types::TransitionType;
    using T = ast::TransitionType;
    switch (type) {
        case M::Dissolve:
        case M::FilmDissolve:
        case M::NonAdditiveDissolve:
        case M::AdditiveDissolve:
        case M::MorphCut: return T::Dissolve;
        case M::DipToBlack: return T::DipToBlack;
        case M::DipToWhite: return T::DipToWhite;
        case M::Fade: return T::Fade;
        case M::BlurDissolve: return T::BlurDissolve;
        case M::ClockWipe:
        case M::Wipe:
        case M::PageTurn: return T::Wipe;
        case M::IrisOpen: return T::IrisOpen;
        case M::IrisClose: return T::IrisClose;
        case M::Radial: return T::Radial;
        case M::Slide:
        case M::Split: return T::Slide;
        case M::Push: return T::Push;
        case M::Cover: return T::Cover;
        case M::Reveal: return T::Reveal;
        case M::Squeeze: return T::Squeeze;
        case M::ZoomIn: return T::ZoomIn;
        case M::ZoomOut: return T::ZoomOut;
        case M::Pixelize: return T::Pixelize;
        case M::Glitch: return T::Glitch;
        case M::LumaFade: return T::LumaFade;
    }
    return T::Dissolve;
}

ast::TransitionAlign align_to_ast(types::TransitionAlign align) {
    switch (align) {
        case types::TransitionAlign::Start: return ast::TransitionAlign::Start;
        case types::TransitionAlign::End: return ast::TransitionAlign::End;
        case types::TransitionAlign::Center: return ast::TransitionAlign::Center;
    }
    return ast::TransitionAlign::Start;
}

ast::TransitionDirection direction_to_ast(types::TransitionDirection direction) {
    switch (direction) {
        case types::TransitionDirection::Left: return ast::TransitionDirection::Left;
        case types::TransitionDirection::Right: return ast::TransitionDirection::Right;
        case types::TransitionDirection::Up: return ast::TransitionDirection::Up;
        case types::TransitionDirection::Down: return ast::TransitionDirection::Down;
    }
    return ast::TransitionDirection::Left;
}

// The grade, audio and transform blocks stay unset when they would be
// empty, as the reader leaves them.
void set_spatial(ast::ClipNode& node, const types::SpatialOps& spatial) {
    ast::SpatialOps tree = spatial_ops_to_ast(spatial);
    if (tree != ast::SpatialOps{}) node.spatial = std::move(tree);
}

void set_color(ast::ClipNode& node, const types::ColorOps& color_ops) {
    ast::ColorOps tree = color_ops_to_ast(color_ops);
    if (tree != ast::ColorOps{}) node.color = std::move(tree);
}

// The length of an item from its own start, as a source range starting at 0.
void set_own_range(ast::ClipNode& node, const types::Time& timeline_in, const types::Time& timeline_out) {
    node.timeline_in = time_to_ast(timeline_in);
    node.in = ast::Duration::from_rational(0, 1);
    node.out = time_to_ast(timeline_out - timeline_in);
}

double source_rate(const types::MediaItem& media) { return std::round(media.media_info.fps * 1000) / 1000; }

BridgeResult<ast::ClipNode> media_clip_to_ast(const clip::Clip& c, std::span<const types::MediaItem> media_items,
                                              const AssetNames& asset_names) {
    const auto media = std::ranges::find(media_items, c.media_ref, &types::MediaItem::id);
    if (media == media_items.end()) return std::unexpected(BridgeError::unknown_asset(c.media_ref.to_string()));
    const double rate = source_rate(*media);

    ast::ClipNode node;
    const auto name = asset_names.find(c.media_ref);
    node.asset = name != asset_names.end() ? name->second : fallback_asset_name(c.media_ref);
    node.id = c.id.to_string();
    if (!c.is_enabled) node.enabled = false;
    if (c.linked_clip_id) node.link = c.linked_clip_id->to_string();
    node.timeline_in = time_to_ast(c.timeline_in);
    node.in = time_to_duration_fps(c.source_in, rate);
    node.out = time_to_duration_fps(c.source_out, rate);
    if (c.audio_source_in) node.audio_in = time_to_duration_fps(*c.audio_source_in, rate);
    if (c.audio_source_out) node.audio_out = time_to_duration_fps(*c.audio_source_out, rate);
    node.speed = unless_unit(c.speed);
    if (c.reverse) node.reverse = true;
    if (c.freeze_frame) {
        const auto ticks = utils::exact_fraction::round_saturating(*c.freeze_frame * kFreezeTicks);
        node.freeze = ast::FreezeFrame{time_to_ast(types::Time::from_rational(ticks, kFreezeTicks)),
                                       time_to_ast(c.timeline_out - c.timeline_in)};
    }
    set_spatial(node, c.spatial);
    node.opacity = unless_unit(c.opacity);
    node.blend = blend_to_ast(c.blend_mode);
    set_color(node, c.color_ops);
    ast::AudioOps audio = audio_effects_to_audio_ops(c.audio_volume, c.audio_effects);
    audio.mute = c.audio_muted;
    if (audio != ast::AudioOps{}) node.audio = std::move(audio);
    node.effects = video_effects_to_ast(c.effects);
    node.masks.reserve(c.masks.size());
    for (const auto& mask : c.masks) node.masks.push_back(mask_to_ast(mask));
    if (c.transition_out) node.transition = transition_to_ast(*c.transition_out);
    return node;
}

ast::ClipNode color_matte_to_ast(const clip::ColorMatteClip& c) {
    ast::ClipNode node;
    node.id = c.id.to_string();
    set_own_range(node, c.timeline_in, c.timeline_out);
    set_spatial(node, c.spatial);
    node.opacity = unless_unit(c.opacity);
    node.blend = blend_to_ast(c.blend_mode);
    node.background = c.color;
    return node;
}

ast::ClipNode adjustment_to_ast(const clip::AdjustmentLayerClip& c) {
    ast::ClipNode node;
    node.id = c.id.to_string();
    set_own_range(node, c.timeline_in, c.timeline_out);
    set_color(node, c.color_ops);
    node.effects = video_effects_to_ast(c.effects);
    node.opacity = unless_unit(c.opacity);
    node.blend = blend_to_ast(c.blend_mode);
    return node;
}

ast::ClipNode nested_to_ast(const clip::NestedClip& c) {
    ast::ClipNode node;
    node.asset = c.sequence_ref.to_string();
    node.id = c.id.to_string();
    set_own_range(node, c.timeline_in, c.timeline_out);
    set_spatial(node, c.spatial);
    set_color(node, c.color_ops);
    node.effects = video_effects_to_ast(c.effects);
    node.opacity = unless_unit(c.opacity);
    node.blend = blend_to_ast(c.blend_mode);
    return node;
}

std::vector<ast::TrackItem> one(ast::ClipNode node) { return {ast::TrackItem{std::move(node)}}; }

}  // namespace

std::optional<ast::AnimatableValue<double>> unless_unit(const types::AnimatableValue<double>& value) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) {
        if (!(std::abs(fixed->value - 1) >= std::numeric_limits<double>::epsilon())) return std::nullopt;
    }
    return animatable_f64_to_ast(value);
}

std::optional<ast::BlendMode> blend_to_ast(clip::BlendMode mode) {
    using M = clip::BlendMode;
    using B = ast::BlendMode;
    switch (mode) {
        case M::Normal:
        case M::Dissolve: return std::nullopt;
        case M::Darken:
        case M::DarkerColor: return B::Darken;
        case M::Multiply: return B::Multiply;
        case M::ColorBurn: return B::ColorBurn;
        case M::LinearBurn: return B::LinearBurn;
        case M::Lighten:
        case M::LighterColor: return B::Lighten;
        case M::Screen: return B::Screen;
        case M::ColorDodge: return B::ColorDodge;
        case M::Add: return B::Add;
        case M::Overlay: return B::Overlay;
        case M::SoftLight: return B::SoftLight;
        case M::HardLight: return B::HardLight;
        case M::VividLight: return B::VividLight;
        case M::LinearLight: return B::LinearLight;
        case M::PinLight: return B::PinLight;
        case M::HardMix: return B::HardMix;
        case M::Difference: return B::Difference;
        case M::Exclusion: return B::Exclusion;
        case M::Subtract: return B::Subtract;
        case M::Hue: return B::Hue;
        case M::Saturation: return B::Saturation;
        case M::Color: return B::Color;
        case M::Luminosity: return B::Luminosity;
    }
    return std::nullopt;
}

ast::TransitionNode transition_to_ast(const types::Transition& transition) {
    ast::TransitionNode node;
    node.transition_type = transition_type_to_ast(transition.transition_type);
    node.duration = time_to_ast(transition.duration);
    node.align = align_to_ast(transition.alignment);
    if (transition.direction) node.direction = direction_to_ast(*transition.direction);
    node.softness = transition.feather;
    return node;
}

BridgeResult<std::vector<ast::TrackItem>> clip_item_to_ast(const clip::ClipItem& item,
                                                            std::span<const types::MediaItem> media_items,
                                                            const AssetNames& asset_names) {
    if (const auto* c = item.get_if<clip::Clip>()) {
        auto node = media_clip_to_ast(*c, media_items, asset_names);
        if (!node) return std::unexpected(std::move(node.error()));
        return one(std::move(*node));
    }
    if (const auto* c = item.get_if<clip::TextClip>()) return std::vector<ast::TrackItem>{text_clip_item_to_ast(*c)};
    if (const auto* c = item.get_if<clip::CaptionClip>()) {
        return std::vector<ast::TrackItem>{ast::TrackItem{caption_clip_to_ast(*c)}};
    }
    if (const auto* c = item.get_if<clip::ColorMatteClip>()) return one(color_matte_to_ast(*c));
    if (const auto* c = item.get_if<clip::AdjustmentLayerClip>()) return one(adjustment_to_ast(*c));
    return one(nested_to_ast(*item.get_if<clip::NestedClip>()));
}

}  // namespace tavik::bridge
