#include "taviklang/parser/masks.hpp"

#include <array>
#include <utility>

#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/number_text.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;

// The members a mask's `keyframes` block may set, in the order they print.
struct KfEntry {
    ast::Duration time;
    ast::EasingType easing;
    std::array<std::optional<ast::DimensionValue>, 4> box;  // x, y, width, height
    std::optional<double> feather;
};

constexpr std::array<std::string_view, 4> kBoxKeys{"x", "y", "width", "height"};

std::array<std::optional<ast::AnimatableValue<ast::DimensionValue>>*, 4> box_fields(ast::MaskNode& mask) {
    return {&mask.x, &mask.y, &mask.width, &mask.height};
}

ValueResult<KfEntry> read_kf_entry(const ParseNode& node) {
    auto entry = read_keyframe_entry(node);
    if (!entry) return std::unexpected(std::move(entry.error()));
    KfEntry kf{entry->time, entry->easing, {}, std::nullopt};
    // Only a braced list carries members; a single value counts as an entry
    // that sets none.
    const std::optional<ParseNode> inner = entry->value ? entry->value->first_child() : std::nullopt;
    if (!inner || inner->rule() != Rule::keyframe_props) return kf;
    for (const ParseNode item : body_items(*inner)) {
        const auto property = as_property(item);
        if (!property) continue;
        if (property->key == "feather") {
            if (auto status = read_into::number(kf.feather, property->value); !status) {
                return std::unexpected(std::move(status.error()));
            }
            continue;
        }
        for (std::size_t i = 0; i < kBoxKeys.size(); ++i) {
            if (property->key != kBoxKeys[i]) continue;
            auto value = get_dimension_value(property->value);
            if (!value) return std::unexpected(std::move(value.error()));
            kf.box[i] = *value;
        }
    }
    return kf;
}

// One track per member that some entry sets, one keyframe per entry: an
// entry without the member carries the last value before it, or zero.
template <class T, class Get>
std::optional<ast::AnimatableValue<T>> track_of(const std::vector<KfEntry>& entries, Get get) {
    bool set = false;
    for (const KfEntry& entry : entries) set = set || get(entry).has_value();
    if (!set) return std::nullopt;
    ast::KeyframeTrack<T> track;
    T carried{};
    for (const KfEntry& entry : entries) {
        if (const auto& value = get(entry)) carried = *value;
        track.keyframes.push_back(ast::Keyframe<T>{entry.time, carried, entry.easing, std::nullopt, std::nullopt});
    }
    return ast::AnimatableValue<T>::animated(std::move(track));
}

Status read_keyframes(ast::MaskNode& mask, const ParseNode& block) {
    std::vector<KfEntry> entries;
    for (const ParseNode entry : block.children()) {
        if (entry.rule() != Rule::keyframe_entry) continue;
        auto kf = read_kf_entry(entry);
        if (!kf) return std::unexpected(std::move(kf.error()));
        entries.push_back(std::move(*kf));
    }
    const auto fields = box_fields(mask);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (auto track = track_of<ast::DimensionValue>(entries, [i](const KfEntry& e) { return e.box[i]; })) {
            *fields[i] = std::move(*track);
        }
    }
    if (auto track = track_of<double>(entries, [](const KfEntry& e) { return e.feather; })) {
        mask.feather = std::move(*track);
    }
    return {};
}

Status read_path_keyframes(ast::MaskNode& mask, const ParseNode& block) {
    ast::KeyframeTrack<std::vector<ast::MaskPathPoint>> track;
    for (const ParseNode node : block.children()) {
        if (node.rule() != Rule::mask_path_kf_entry) continue;
        auto entry = read_keyframe_entry(node);
        if (!entry) return std::unexpected(std::move(entry.error()));
        ast::Keyframe<std::vector<ast::MaskPathPoint>> keyframe{entry->time, {}, entry->easing, std::nullopt,
                                                                std::nullopt};
        if (entry->value) {
            auto points = parse_mask_path_value(*entry->value);
            if (!points) return std::unexpected(std::move(points.error()));
            keyframe.value = std::move(*points);
        }
        track.keyframes.push_back(std::move(keyframe));
    }
    if (!track.keyframes.empty()) mask.path_keyframes = std::move(track);
    return {};
}

// The keyframed form of one member (`opacity { keyframes { … } }`), which
// also carries a box member or the feather on its own.
Status read_animated(ast::MaskNode& mask, const AnimatedProperty& animated) {
    for (std::size_t i = 0; i < kBoxKeys.size(); ++i) {
        if (animated.key != kBoxKeys[i]) continue;
        auto track = parse_dimension_keyframes(animated.keyframes);
        if (!track) return std::unexpected(std::move(track.error()));
        *box_fields(mask)[i] = ast::AnimatableValue<ast::DimensionValue>::animated(std::move(*track));
        return {};
    }
    std::optional<ast::AnimatableValue<double>>* slot = animated.key == "feather"     ? &mask.feather
                                                        : animated.key == "opacity"   ? &mask.opacity
                                                        : animated.key == "expansion" ? &mask.expansion
                                                        : animated.key == "rotation"  ? &mask.rotation
                                                                                      : nullptr;
    if (!slot) return {};
    auto track = parse_f64_keyframes(animated.keyframes);
    if (!track) return std::unexpected(std::move(track.error()));
    *slot = ast::AnimatableValue<double>::animated(std::move(*track));
    return {};
}

Status read_property(ast::MaskNode& mask, const Property& property) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    auto fixed_number = [&](std::optional<ast::AnimatableValue<double>>& slot) -> Status {
        auto number = get_number_as_f64(v);
        if (!number) return std::unexpected(std::move(number.error()));
        slot = ast::AnimatableValue<double>::fixed(*number);
        return {};
    };
    if (key == "type") {
        if (get_ident_or_string(v) == "rectangle") {
            mask.shape.value = ast::MaskShape::Rectangle{};
        } else {
            mask.shape.value = ast::MaskShape::Ellipse{};
        }
        return {};
    }
    if (key == "source") {
        mask.shape.value = ast::MaskShape::Source{get_asset_ref(v)};
        return {};
    }
    for (std::size_t i = 0; i < kBoxKeys.size(); ++i) {
        if (key != kBoxKeys[i]) continue;
        auto value = get_dimension_value(v);
        if (!value) return std::unexpected(std::move(value.error()));
        *box_fields(mask)[i] = ast::AnimatableValue<ast::DimensionValue>::fixed(*value);
        return {};
    }
    if (key == "feather") return fixed_number(mask.feather);
    if (key == "opacity") return fixed_number(mask.opacity);
    if (key == "expansion") return fixed_number(mask.expansion);
    if (key == "rotation") return fixed_number(mask.rotation);
    if (key == "feather_mode") {
        const std::string word = get_ident_or_string(v);
        mask.feather_mode = word == "inner"   ? ast::FeatherMode::Inner
                            : word == "outer" ? ast::FeatherMode::Outer
                                              : ast::FeatherMode::Both;
        return {};
    }
    if (key == "mode") {
        mask.mode = ast::from_word<ast::MaskMode>(get_ident_or_string(v)).value_or(ast::MaskMode::Add);
        return {};
    }
    if (key == "invert") return read_into::flag(mask.invert, v);
    return {};
}

}  // namespace

ValueResult<ast::DimensionValue> parse_dim_value(const ParseNode& node) {
    if (node.rule() == Rule::percentage) {
        auto percent = parse_percentage_value(node.text());
        if (!percent) return std::unexpected(std::move(percent.error()));
        return ast::DimensionValue::percent(*percent);
    }
    const std::optional<double> number = text_to_f64(node.text());
    if (!number) return std::unexpected(TavikError::parse("Invalid number: " + std::string(node.text())));
    return ast::DimensionValue::px(*number);
}

ValueResult<std::vector<ast::MaskPathPoint>> parse_mask_path_value(const ParseNode& node) {
    std::vector<ast::MaskPathPoint> points;
    for (const ParseNode point : node.children()) {
        if (point.rule() != Rule::mask_point) continue;
        std::vector<ast::DimensionValue> values;
        for (const ParseNode element : point.children()) {
            auto value = parse_dim_value(element);
            if (!value) return std::unexpected(std::move(value.error()));
            values.push_back(*value);
        }
        if (values.size() < 2) continue;
        ast::MaskPathPoint path_point{ast::Position{values[0], values[1]}, std::nullopt, std::nullopt};
        if (values.size() == 6) {
            path_point.handle_in = ast::Position{values[2], values[3]};
            path_point.handle_out = ast::Position{values[4], values[5]};
        }
        points.push_back(path_point);
    }
    return points;
}

BuildResult<ast::MaskNode> parse_mask(const ParseNode& node) {
    ast::MaskNode mask;
    mask.span = ast::Span{node.start(), node.end()};
    for (const ParseNode item : body_items(node)) {
        Status status;
        switch (item.rule()) {
            case Rule::mask_path_prop: {
                const std::optional<ParseNode> value = item.first_child();
                if (!value) break;
                auto points = parse_mask_path_value(*value);
                if (!points) return std::unexpected(std::move(points.error()));
                mask.shape.value = std::move(*points);
                break;
            }
            case Rule::mask_path_kf_block: status = read_path_keyframes(mask, item); break;
            case Rule::keyframes_block: status = read_keyframes(mask, item); break;
            case Rule::mask_member_keyframes: status = read_animated(mask, *as_animated_property(item)); break;
            case Rule::property: status = read_property(mask, *as_property(item)); break;
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return mask;
}

BuildResult<ast::ClipMatte> parse_matte(const ParseNode& node) {
    ast::ClipMatte matte;
    for (const ParseNode item : body_items(node)) {
        const auto property = as_property(item);
        if (!property) continue;
        if (property->key == "source") {
            matte.source = get_asset_ref(property->value);
        } else if (property->key == "type") {
            matte.matte_type = get_ident_or_string(property->value) == "alpha" ? ast::MatteType::Alpha : ast::MatteType::Luma;
        } else if (property->key == "invert") {
            matte.invert = get_bool(property->value);
        }
    }
    return matte;
}

}  // namespace taviklang::parser
