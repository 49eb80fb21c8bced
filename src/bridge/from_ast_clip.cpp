#include "bridge/from_ast_clip.hpp"

#include <cmath>

#include "bridge/from_ast_effects.hpp"
#include "bridge/from_ast_text.hpp"
#include "bridge/text_motion.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/nfc.hpp"

namespace tavik::bridge {

namespace {

using namespace types::clip;
using types::Time;

constexpr Time kZero{0, 1};

types::AnimatableValue<double> opacity_from_ast(AstReader& r, const std::optional<ast::AnimatableValue<double>>& v) {
    return v ? r.f64(*v) : types::AnimatableValue<double>{types::Static<double>{1.0}};
}

types::SpatialOps spatial_of(AstReader& r, const ast::ClipNode& node) {
    return node.spatial ? spatial_ops_from_ast(r, *node.spatial) : types::SpatialOps{};
}

types::ColorOps color_of(AstReader& r, const ast::ClipNode& node) {
    return node.color ? color_ops_from_ast(r, *node.color) : types::ColorOps{};
}

BlendMode blend_from_ast(const std::optional<ast::BlendMode>& blend) {
    if (!blend) return BlendMode::Normal;
    using B = ast::BlendMode;
    switch (*blend) {
        case B::Normal: return BlendMode::Normal;
        case B::Darken: return BlendMode::Darken;
        case B::Multiply: return BlendMode::Multiply;
        case B::ColorBurn: return BlendMode::ColorBurn;
        case B::LinearBurn: return BlendMode::LinearBurn;
        case B::Lighten: return BlendMode::Lighten;
        case B::Screen: return BlendMode::Screen;
        case B::ColorDodge: return BlendMode::ColorDodge;
        case B::Add: return BlendMode::Add;
        case B::Overlay: return BlendMode::Overlay;
        case B::SoftLight: return BlendMode::SoftLight;
        case B::HardLight: return BlendMode::HardLight;
        case B::VividLight: return BlendMode::VividLight;
        case B::LinearLight: return BlendMode::LinearLight;
        case B::PinLight: return BlendMode::PinLight;
        case B::HardMix: return BlendMode::HardMix;
        case B::Difference: return BlendMode::Difference;
        case B::Exclusion: return BlendMode::Exclusion;
        case B::Subtract: return BlendMode::Subtract;
        case B::Divide: return BlendMode::Normal;  // no model counterpart
        case B::Hue: return BlendMode::Hue;
        case B::Saturation: return BlendMode::Saturation;
        case B::Color: return BlendMode::Color;
        case B::Luminosity: return BlendMode::Luminosity;
    }
    return BlendMode::Normal;
}

types::TransitionType transition_type_from_ast(ast::TransitionType t) {
    using A = ast::TransitionType;
    using M = types::TransitionType;
    switch (t) {
        case A::Fade: return M::Fade;
        case A::Dissolve: return M::Dissolve;
        case A::Wipe: return M::Wipe;
        case A::Slide: return M::Slide;
        case A::Push: return M::Push;
        case A::ZoomIn: return M::ZoomIn;
        case A::ZoomOut: return M::ZoomOut;
        case A::IrisOpen: return M::IrisOpen;
        case A::IrisClose: return M::IrisClose;
        case A::Pixelize: return M::Pixelize;
        case A::DipToBlack: return M::DipToBlack;
        case A::DipToWhite: return M::DipToWhite;
        case A::Cover: return M::Cover;
        case A::Reveal: return M::Reveal;
        case A::Squeeze: return M::Squeeze;
        case A::Radial: return M::Radial;
        case A::Glitch: return M::Glitch;
        case A::BlurDissolve: return M::BlurDissolve;
        case A::LumaFade: return M::LumaFade;
    }
    return M::Dissolve;
}

types::Transition transition_from_ast(AstReader& r, const ast::TransitionNode& node) {
    types::Transition out;
    out.id = utils::Uuid::v4();
    out.transition_type = transition_type_from_ast(node.transition_type);
    out.duration = r.time(node.duration);
    switch (node.align) {
        case ast::TransitionAlign::Start: out.alignment = types::TransitionAlign::Start; break;
        case ast::TransitionAlign::End: out.alignment = types::TransitionAlign::End; break;
        case ast::TransitionAlign::Center: out.alignment = types::TransitionAlign::Center; break;
    }
    if (node.direction) {
        // Left, Right, Up, Down in both.
        out.direction = static_cast<types::TransitionDirection>(*node.direction);
    }
    out.feather = node.softness;
    return out;
}

Time time_or_zero(AstReader& r, const std::optional<ast::Duration>& d) { return r.time(d).value_or(kZero); }

// The timeline length of a media clip: the freeze's own length, else the
// source length retimed by a static speed other than 1, else the source
// length itself.
Time media_length(AstReader& r, const ast::ClipNode& node, const Time& source_length) {
    if (node.freeze) return r.time(node.freeze->duration);
    const double* s = node.speed ? node.speed->static_value() : nullptr;
    if (s == nullptr || !std::isfinite(*s) || !(*s > 0) || !(std::abs(*s - 1.0) > 0x1p-52)) return source_length;
    constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;
    const double ticks = (1.0 / *s) * source_length.to_seconds() * kTicks;
    // A length beyond the 64-bit tick range holds at its end.
    return Time::from_rational(utils::exact_fraction::round_saturating(ticks), kTicks);
}

Clip media_clip(AstReader& r, const ast::ClipNode& node, const utils::Uuid& track_id, const AssetRefs& assets) {
    Clip out;
    out.id = item_id_from_ast(r, node.id);
    const auto media = assets.find(utils::to_nfc(node.asset));
    if (media == assets.end()) {
        r.fail(BridgeError::unknown_asset(node.asset));
    } else {
        out.media_ref = media->second;
    }
    out.track_id = track_id;
    out.timeline_in = time_or_zero(r, node.timeline_in);
    out.source_in = time_or_zero(r, node.in);
    out.source_out = time_or_zero(r, node.out);
    out.timeline_out = out.timeline_in + media_length(r, node, out.source_out - out.source_in);
    out.speed = node.speed ? r.f64(*node.speed) : types::AnimatableValue<double>{types::Static<double>{1.0}};
    if (node.freeze) out.freeze_frame = r.seconds(node.freeze->at);
    out.audio_source_in = r.time(node.audio_in);
    out.audio_source_out = r.time(node.audio_out);
    out.opacity = opacity_from_ast(r, node.opacity);
    out.spatial = spatial_of(r, node);
    out.color_ops = color_of(r, node);
    out.masks.reserve(node.masks.size());
    for (const ast::MaskNode& m : node.masks) out.masks.push_back(mask_from_ast(r, m));
    out.effects = video_effects_from_ast(r, node.effects);
    if (node.audio) {
        ClipAudio audio = audio_effects_from_audio_ops(r, *node.audio);
        out.audio_volume = std::move(audio.volume);
        out.audio_effects = std::move(audio.effects);
        out.audio_muted = node.audio->mute;
    } else {
        out.audio_volume = types::Static<double>{1.0};
    }
    out.reverse = node.reverse.value_or(false);
    out.is_enabled = node.enabled.value_or(true);
    if (node.link) {
        out.is_linked = true;
        out.linked_clip_id = utils::Uuid::parse(*node.link);
    }
    if (node.transition) out.transition_out = transition_from_ast(r, *node.transition);
    out.blend_mode = blend_from_ast(node.blend);
    return out;
}

ColorMatteClip color_matte(AstReader& r, const ast::ClipNode& node, const utils::Uuid& track_id) {
    ColorMatteClip out;
    out.id = item_id_from_ast(r, node.id);
    out.track_id = track_id;
    out.timeline_in = time_or_zero(r, node.timeline_in);
    // `out` is the length here; `in` means nothing for a matte.
    out.timeline_out = out.timeline_in + time_or_zero(r, node.out);
    out.color = *node.background;
    out.opacity = opacity_from_ast(r, node.opacity);
    out.spatial = spatial_of(r, node);
    out.blend_mode = blend_from_ast(node.blend);
    return out;
}

AdjustmentLayerClip adjustment(AstReader& r, const ast::ClipNode& node, const utils::Uuid& track_id) {
    AdjustmentLayerClip out;
    out.id = item_id_from_ast(r, node.id);
    out.track_id = track_id;
    out.timeline_in = time_or_zero(r, node.timeline_in);
    out.timeline_out = out.timeline_in + time_or_zero(r, node.out);
    out.opacity = opacity_from_ast(r, node.opacity);
    out.color_ops = color_of(r, node);
    out.effects = video_effects_from_ast(r, node.effects);
    out.blend_mode = blend_from_ast(node.blend);
    return out;
}

NestedClip nested(AstReader& r, const ast::ClipNode& node, const utils::Uuid& track_id,
                  const utils::Uuid& sequence) {
    NestedClip out;
    out.id = item_id_from_ast(r, node.id);
    out.track_id = track_id;
    out.sequence_ref = sequence;
    out.timeline_in = time_or_zero(r, node.timeline_in);
    out.timeline_out = out.timeline_in + (time_or_zero(r, node.out) - time_or_zero(r, node.in));
    out.opacity = opacity_from_ast(r, node.opacity);
    out.spatial = spatial_of(r, node);
    out.color_ops = color_of(r, node);
    out.effects = video_effects_from_ast(r, node.effects);
    out.blend_mode = blend_from_ast(node.blend);
    return out;
}

std::optional<ClipItem> clip_from_ast(AstReader& r, const ast::ClipNode& node, const utils::Uuid& track_id,
                                      const AssetRefs& assets, const SequenceLookup& sequences) {
    if (node.asset.empty()) {
        if (node.background) return ClipItem(color_matte(r, node, track_id));
        return ClipItem(adjustment(r, node, track_id));
    }
    const std::string name = utils::to_nfc(node.asset);
    if (assets.contains(name)) return ClipItem(media_clip(r, node, track_id, assets));
    if (const auto by_id = sequences.ids.find(name); by_id != sequences.ids.end()) {
        return ClipItem(nested(r, node, track_id, by_id->second));
    }
    if (const auto by_name = sequences.names.find(name); by_name != sequences.names.end()) {
        if (by_name->second.ambiguous) {
            r.fail(BridgeError::ambiguous_sequence(node.asset));
            return std::nullopt;
        }
        return ClipItem(nested(r, node, track_id, by_name->second.id));
    }
    // Fails with the unknown asset.
    return ClipItem(media_clip(r, node, track_id, assets));
}

CaptionClip caption_from_ast(AstReader& r, const ast::TextNode& item, const utils::Uuid& track_id) {
    const ast::TextStyle& style = item.style;
    CaptionClip out;
    out.id = item_id_from_ast(r, item.id);
    out.track_id = track_id;
    out.timeline_in = time_or_zero(r, item.in);
    out.timeline_out = time_or_zero(r, item.out);
    out.position = item.position ? r.position(*item.position)
                                 : types::AnimatableValue<types::Position>{types::Static<types::Position>{
                                       {types::DimensionValue::percent(50), types::DimensionValue::percent(50)}}};
    out.content = item.content;
    out.font_family = style.font.value_or("Arial");
    out.font_size = font_size_from_ast(style.size);
    out.font_color = style.color.value_or("#ffffff");
    if (style.stroke) out.stroke = text_stroke_from_ast(*style.stroke);
    for (const ast::TextStroke& s : style.extra_strokes) out.extra_strokes.push_back(text_stroke_from_ast(s));
    out.shadow = text_shadow_from_ast(style.shadow);
    out.background = text_background_from_ast(style.background);
    out.bold = style.bold.value_or(false);
    out.italic = style.italic.value_or(false);
    out.underline = style.underline.value_or(false);
    out.strikeout = style.strikeout.value_or(false);
    out.text_align = text_align_from_ast(style.text_align);
    out.motion = motion_from_ast(style.motion);
    out.typography_transform = CaptionTypographyTransform{100, 100, 0, 0};
    out.vertical_anchor = 1.0f;
    out.wrap_style = CaptionWrapStyle::EndOfLine;
    return out;
}

// The pinned item's own id; nil when it has none or no valid one.
utils::Uuid pin_layer_id(const std::optional<std::string>& id) {
    if (!id) return utils::Uuid{};
    return utils::Uuid::parse(*id).value_or(utils::Uuid{});
}

template <class Item>
void add_pin(std::vector<ResponsivePin>& pins, const Item& item) {
    if (!item.pin) return;
    const auto target = utils::Uuid::parse(item.pin->target);
    if (!target) return;
    pins.push_back(ResponsivePin{pin_layer_id(item.id), *target, item.pin->top, item.pin->bottom,
                                 item.pin->left, item.pin->right, std::nullopt});
}

TextClip title_from_ast(AstReader& r, const ast::GraphicsGroup& group, const utils::Uuid& track_id) {
    const ast::TextNode* lead =
        group.items.empty() ? nullptr : std::get_if<ast::TextNode>(&group.items.front());
    TextClip out = text_clip_from_ast(r, lead != nullptr ? *lead : ast::TextNode{}, track_id);
    out.id = item_id_from_ast(r, group.id);
    if (group.in) out.timeline_in = r.time(*group.in);
    if (group.out) out.timeline_out = r.time(*group.out);
    for (std::size_t i = lead != nullptr ? 1 : 0; i < group.items.size(); ++i) {
        out.layers.push_back(title_layer_from_ast(r, group.items[i]));
    }
    for (const auto& item : group.items) {
        std::visit([&](const auto& node) { add_pin(out.responsive_pins, node); }, item);
    }
    return out;
}

struct ItemFromAst {
    AstReader& r;
    const utils::Uuid& track_id;
    types::TrackType track_type;
    const AssetRefs& assets;
    const SequenceLookup& sequences;

    std::optional<ClipItem> operator()(const ast::ClipNode& node) const {
        return clip_from_ast(r, node, track_id, assets, sequences);
    }
    std::optional<ClipItem> operator()(const ast::TextNode& node) const {
        if (track_type == types::TrackType::Caption) return ClipItem(caption_from_ast(r, node, track_id));
        return ClipItem(text_clip_from_ast(r, node, track_id));
    }
    std::optional<ClipItem> operator()(const ast::GraphicsGroup& group) const {
        return ClipItem(title_from_ast(r, group, track_id));
    }
    std::optional<ClipItem> operator()(const ast::TransitionNode&) const { return std::nullopt; }
    std::optional<ClipItem> operator()(const ast::ShapeNode&) const { return std::nullopt; }
    std::optional<ClipItem> operator()(const ast::MarkerNode&) const { return std::nullopt; }
    std::optional<ClipItem> operator()(const ast::GapNode&) const { return std::nullopt; }
};

}  // namespace

std::optional<ClipItem> track_item_from_ast(AstReader& r, const ast::TrackItem& item, const utils::Uuid& track_id,
                                            types::TrackType track_type, const AssetRefs& assets,
                                            const SequenceLookup& sequences) {
    return std::visit(ItemFromAst{r, track_id, track_type, assets, sequences}, item.item);
}

BridgeResult<std::optional<ClipItem>> track_item_from_ast(const ast::TrackItem& item, const utils::Uuid& track_id,
                                                          types::TrackType track_type, const AssetRefs& assets,
                                                          const SequenceLookup& sequences) {
    AstReader r;
    auto out = track_item_from_ast(r, item, track_id, track_type, assets, sequences);
    return r.finish(std::move(out));
}

BridgeResult<Clip> media_clip_from_ast(const ast::ClipNode& node, const utils::Uuid& track_id,
                                       const AssetRefs& assets) {
    AstReader r;
    auto out = media_clip(r, node, track_id, assets);
    return r.finish(std::move(out));
}

}  // namespace tavik::bridge
