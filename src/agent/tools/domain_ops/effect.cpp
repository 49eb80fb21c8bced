#include "agent/tools/domain_ops/effect.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::commands::agent_tools::domain_ops::effect {

namespace {

TavikError effect_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string effect_number(double value) { return json::display_float(value); }

const types::clip::ClipItem* effect_item(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.id() == clip_id) return &item;
        }
    }
    return nullptr;
}

TavikError effect_clip_missing(const utils::Uuid& clip_id) {
    return effect_rejected("clip " + clip_id.to_string() + " not found on the active sequence");
}

// Only media clips and colour mattes carry a transform the agent may set.
const types::SpatialOps* effect_spatial_of(const types::clip::ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return &media->spatial;
    if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) return &matte->spatial;
    return nullptr;
}

const types::AnimatableValue<double>* effect_opacity_of(const types::clip::ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return &media->opacity;
    if (const auto* text = item.get_if<types::clip::TextClip>()) return &text->opacity;
    if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) return &matte->opacity;
    if (const auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>()) return &adjustment->opacity;
    return nullptr;
}

template <class T>
bool keyframed(const std::optional<types::AnimatableValue<T>>& value) {
    return value && std::holds_alternative<types::Animated<T>>(*value);
}

}  // namespace

Result<types::SpatialOps> clip_spatial(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const types::clip::ClipItem* item = effect_item(sequence, clip_id);
    if (item == nullptr) return std::unexpected(effect_clip_missing(clip_id));
    const types::SpatialOps* spatial = effect_spatial_of(*item);
    if (spatial == nullptr) return std::unexpected(effect_rejected("this clip type does not support spatial transforms"));
    return *spatial;
}

Result<void> reject_if_animated(std::string_view property, bool is_keyframed) {
    if (!is_keyframed) return {};
    const std::string_view hint = property == "crop" ? "no agent tool edits a crop curve, so leave this crop as it is"
                                                     : "use set_clip_keyframes to change the curve";
    return std::unexpected(effect_rejected(
        fmt::format("{} is keyframed \u2014 a static write would delete the animation; {}", property, hint)));
}

Result<bool> opacity_is_animated(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const types::clip::ClipItem* item = effect_item(sequence, clip_id);
    if (item == nullptr) return std::unexpected(effect_clip_missing(clip_id));
    const types::AnimatableValue<double>* opacity = effect_opacity_of(*item);
    if (opacity == nullptr) return std::unexpected(effect_rejected("this clip type does not support opacity"));
    return std::holds_alternative<types::Animated<double>>(*opacity);
}

Result<types::AnimatableValue<double>> clip_opacity(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const types::clip::ClipItem* item = effect_item(sequence, clip_id);
    if (item == nullptr) return std::unexpected(effect_clip_missing(clip_id));
    const types::AnimatableValue<double>* opacity = effect_opacity_of(*item);
    if (opacity == nullptr) return std::unexpected(effect_rejected("this clip type does not support opacity"));
    return *opacity;
}

Result<void> check_crop_args(const SetClipCropArgs& args) {
    if (!args.left && !args.right && !args.top && !args.bottom) {
        return std::unexpected(
            effect_rejected("no crop given \u2014 provide at least one of left, right, top, bottom (percent)"));
    }
    const std::pair<std::string_view, const std::optional<double>*> sides[] = {
        {"left", &args.left}, {"right", &args.right}, {"top", &args.top}, {"bottom", &args.bottom}};
    for (const auto& [name, value] : sides) {
        if (*value && !(**value >= 0 && **value <= 100)) {
            return std::unexpected(
                effect_rejected(fmt::format("crop {} must be 0..100 percent, got {}", name, effect_number(**value))));
        }
    }
    return {};
}

Result<void> check_transform_args(const SetClipTransformArgs& args) {
    if (!args.scale_percent && !args.position_x_percent && !args.position_y_percent && !args.rotation_deg) {
        return std::unexpected(effect_rejected("no transform given \u2014 provide at least one of scale_percent, "
                                               "position_x_percent, position_y_percent, rotation_deg"));
    }
    return {};
}

Result<types::SpatialOps> cropped(types::SpatialOps spatial, const SetClipCropArgs& args) {
    if (auto refused = reject_if_animated("crop", keyframed(spatial.crop)); !refused) {
        return std::unexpected(std::move(refused.error()));
    }
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    if (spatial.crop) {
        const types::CropRect& window = std::get<types::Static<types::CropRect>>(*spatial.crop).value;
        // Pixel sides read as percent would move the sides the call left
        // alone; with all four given nothing of the old window is kept.
        const bool all_given = args.left && args.right && args.top && args.bottom;
        const auto in_percent = [](const types::DimensionValue& d) { return d.unit == types::DimensionUnit::Percent; };
        if (!all_given && !(in_percent(window.x) && in_percent(window.y) && in_percent(window.width) &&
                            in_percent(window.height))) {
            return std::unexpected(effect_rejected(
                "the clip's crop is stored in pixels, not percent \u2014 give all four of left, right, top, bottom "
                "to replace it"));
        }
        left = window.x.value;
        top = window.y.value;
        right = 100 - window.x.value - window.width.value;
        bottom = 100 - window.y.value - window.height.value;
    }
    left = args.left.value_or(left);
    right = args.right.value_or(right);
    top = args.top.value_or(top);
    bottom = args.bottom.value_or(bottom);
    if (left + right >= 100 || top + bottom >= 100) {
        return std::unexpected(effect_rejected(
            "crop leaves nothing visible \u2014 left+right and top+bottom must each be under 100 percent"));
    }
    using types::DimensionValue;
    spatial.crop = types::Static<types::CropRect>{{DimensionValue::percent(left), DimensionValue::percent(top),
                                                   DimensionValue::percent(std::max(0.0, 100 - left - right)),
                                                   DimensionValue::percent(std::max(0.0, 100 - top - bottom))}};
    return spatial;
}

Result<types::SpatialOps> transformed(types::SpatialOps spatial, const SetClipTransformArgs& args) {
    using types::DimensionValue;
    if (args.scale_percent) {
        if (auto refused = reject_if_animated("scale", keyframed(spatial.scale)); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
    }
    if (args.position_x_percent || args.position_y_percent) {
        if (auto refused = reject_if_animated("position", keyframed(spatial.position)); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
    }
    if (args.rotation_deg) {
        if (auto refused = reject_if_animated("rotation", keyframed(spatial.rotation)); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
    }
    if (args.scale_percent) {
        spatial.scale = types::Static<types::Scale>{
            {DimensionValue::percent(*args.scale_percent), DimensionValue::percent(*args.scale_percent)}};
    }
    if (args.position_x_percent || args.position_y_percent) {
        types::Position at{DimensionValue::percent(50), DimensionValue::percent(50)};
        if (spatial.position) at = std::get<types::Static<types::Position>>(*spatial.position).value;
        if (args.position_x_percent) at.x = DimensionValue::percent(*args.position_x_percent);
        if (args.position_y_percent) at.y = DimensionValue::percent(*args.position_y_percent);
        spatial.position = types::Static<types::Position>{at};
    }
    if (args.rotation_deg) spatial.rotation = types::Static<double>{*args.rotation_deg};
    return spatial;
}

}  // namespace tavik::commands::agent_tools::domain_ops::effect

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::effect::SetClipCropArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::effect::SetClipTransformArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::effect::SetClipOpacityArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::effect::SetAudioFadeArgs);
