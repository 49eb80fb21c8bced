#include "taviklang/parser/keyframes.hpp"

#include <vector>

#include "taviklang/parser/number_text.hpp"
#include "taviklang/parser/spatial_members.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {

using error::TavikError;

ast::EasingType parse_easing(const ParseNode& easing) {
    using Kind = ast::EasingType::Kind;
    const std::string_view text = easing.text();
    if (text == "ease-in") return {Kind::EaseIn};
    if (text == "ease-out") return {Kind::EaseOut};
    if (text == "ease-in-out") return {Kind::EaseInOut};
    if (text == "hold") return {Kind::Hold};
    if (text.starts_with("bezier(")) {
        std::vector<double> numbers;
        for (const ParseNode part : easing.children()) {
            if (part.rule() != Rule::bezier_easing) continue;
            for (const ParseNode number : part.children()) {
                if (auto v = text_to_f64(number.text())) numbers.push_back(*v);
            }
        }
        if (numbers.size() == 4) {
            return ast::EasingType::cubic_bezier(numbers[0], numbers[1], numbers[2], numbers[3]);
        }
    }
    return {Kind::Linear};
}

ValueResult<KeyframeEntry> read_keyframe_entry(const ParseNode& entry) {
    KeyframeEntry read;
    for (const ParseNode part : entry.children()) {
        switch (part.rule()) {
            case Rule::duration: {
                auto time = parse_duration_value(part.text());
                if (!time) return std::unexpected(std::move(time.error()));
                read.time = *time;
                break;
            }
            case Rule::easing: read.easing = parse_easing(part); break;
            case Rule::keyframe_value:
            case Rule::mask_path_value: read.value = part; break;
            default: break;
        }
    }
    return read;
}

namespace {

// The entries of a `keyframes` block whose values are single values, each
// read by `read_value` from the value's `prop_value` node.
template <class T, class ReadValue>
ValueResult<ast::KeyframeTrack<T>> read_single_value_keyframes(const ParseNode& keyframes, ReadValue read_value) {
    ast::KeyframeTrack<T> track;
    for (const ParseNode node : keyframes.children()) {
        if (node.rule() != Rule::keyframe_entry) continue;
        auto entry = read_keyframe_entry(node);
        if (!entry) return std::unexpected(std::move(entry.error()));
        ast::Keyframe<T> keyframe{entry->time, T{}, entry->easing, std::nullopt, std::nullopt};
        if (entry->value) {
            // A braced list is no single value; the message quotes it as
            // written.
            const std::optional<ParseNode> inner = entry->value->first_child();
            if (!inner || inner->rule() != Rule::prop_value) {
                return std::unexpected(TavikError::parse("Invalid number: " + std::string(entry->value->text())));
            }
            auto value = read_value(*inner);
            if (!value) return std::unexpected(std::move(value.error()));
            keyframe.value = *value;
        }
        track.keyframes.push_back(std::move(keyframe));
    }
    return track;
}

}  // namespace

ValueResult<ast::KeyframeTrack<double>> parse_f64_keyframes(const ParseNode& keyframes) {
    return read_single_value_keyframes<double>(keyframes, [](const ParseNode& value) -> ValueResult<double> {
        // Only a number or a word (inf, nan) reads; a quoted, percent or
        // duration value fails with its text as written.
        const std::optional<ParseNode> literal = value.first_child();
        const std::string_view text = literal ? literal->text() : value.text();
        const bool plain = literal && (literal->rule() == Rule::number || literal->rule() == Rule::ident);
        const std::optional<double> number = plain ? text_to_f64(text) : std::nullopt;
        if (!number) return std::unexpected(TavikError::parse("Invalid number: " + std::string(text)));
        return *number;
    });
}

ValueResult<ast::KeyframeTrack<ast::DimensionValue>> parse_dimension_keyframes(const ParseNode& keyframes) {
    return read_single_value_keyframes<ast::DimensionValue>(
        keyframes, [](const ParseNode& value) { return get_dimension_value(value); });
}

ValueResult<ast::AnimatableValue<double>> parse_scalar_block(const ParseNode& block, double fallback) {
    for (const ParseNode item : body_items(block)) {
        if (item.rule() == Rule::keyframes_block) {
            auto track = parse_f64_keyframes(item);
            if (!track) return std::unexpected(std::move(track.error()));
            return ast::AnimatableValue<double>::animated(std::move(*track));
        }
        if (const auto property = as_property(item); property && property->key == "value") {
            auto value = get_number_as_f64(property->value);
            if (!value) return std::unexpected(std::move(value.error()));
            return ast::AnimatableValue<double>::fixed(*value);
        }
    }
    return ast::AnimatableValue<double>::fixed(fallback);
}

ValueResult<RangeValue> parse_range(const ParseNode& range) {
    RangeValue result;
    for (const ParseNode item : body_items(range)) {
        const auto property = as_property(item);
        if (!property) continue;
        std::optional<ast::Duration>* slot = property->key == "in"    ? &result.in
                                             : property->key == "out" ? &result.out
                                                                      : nullptr;
        if (!slot) continue;
        auto value = get_duration(property->value);
        if (!value) return std::unexpected(std::move(value.error()));
        *slot = *value;
    }
    return result;
}

namespace {

// Reads the members a property list sets; the others stay as they are.
template <class T>
std::expected<void, TavikError> read_members(T& record, const std::vector<ParseNode>& properties) {
    for (const ParseNode item : properties) {
        const auto property = as_property(item);
        if (!property) continue;
        for (const auto& member : SpatialMembers<T>::members) {
            if (member.key != property->key) continue;
            auto value = get_dimension_value(property->value);
            if (!value) return std::unexpected(std::move(value.error()));
            record.*member.field = *value;
        }
    }
    return {};
}

// Every keyframe starts from zero members: nothing carries over.
template <class T>
ValueResult<ast::KeyframeTrack<T>> parse_spatial_keyframes(const ParseNode& keyframes) {
    ast::KeyframeTrack<T> track;
    for (const ParseNode node : keyframes.children()) {
        if (node.rule() != Rule::keyframe_entry) continue;
        auto entry = read_keyframe_entry(node);
        if (!entry) return std::unexpected(std::move(entry.error()));
        ast::Keyframe<T> keyframe{entry->time, T{}, entry->easing, std::nullopt, std::nullopt};
        const std::optional<ParseNode> inner = entry->value ? entry->value->first_child() : std::nullopt;
        if (inner && inner->rule() == Rule::keyframe_props) {
            if (auto read = read_members(keyframe.value, body_items(*inner)); !read) {
                return std::unexpected(std::move(read.error()));
            }
        }
        track.keyframes.push_back(std::move(keyframe));
    }
    return track;
}

template <class T>
ValueResult<ast::AnimatableValue<T>> parse_spatial_block(const ParseNode& block, bool keyframes_anywhere) {
    const std::vector<ParseNode> items = body_items(block);
    if (keyframes_anywhere) {
        for (const ParseNode item : items) {
            if (item.rule() != Rule::keyframes_block) continue;
            auto track = parse_spatial_keyframes<T>(item);
            if (!track) return std::unexpected(std::move(track.error()));
            return ast::AnimatableValue<T>::animated(std::move(*track));
        }
    }
    T record{};
    for (const ParseNode item : items) {
        if (item.rule() == Rule::keyframes_block) {
            auto track = parse_spatial_keyframes<T>(item);
            if (!track) return std::unexpected(std::move(track.error()));
            return ast::AnimatableValue<T>::animated(std::move(*track));
        }
        if (auto read = read_members(record, {item}); !read) return std::unexpected(std::move(read.error()));
    }
    return ast::AnimatableValue<T>::fixed(record);
}

}  // namespace

ValueResult<ast::AnimatableValue<ast::CropRect>> parse_crop_animatable(const ParseNode& block) {
    return parse_spatial_block<ast::CropRect>(block, false);
}
ValueResult<ast::AnimatableValue<ast::Scale>> parse_scale_animatable(const ParseNode& block) {
    return parse_spatial_block<ast::Scale>(block, false);
}
ValueResult<ast::AnimatableValue<ast::Position>> parse_position_animatable(const ParseNode& block) {
    return parse_spatial_block<ast::Position>(block, false);
}
ValueResult<ast::AnimatableValue<ast::Position>> parse_anchor_animatable(const ParseNode& block) {
    return parse_spatial_block<ast::Position>(block, true);
}

}  // namespace taviklang::parser
