#pragma once
// The lenient reader of animatable values, for the translation units that
// instantiate it (animation.cpp for numbers, spatial for the transform
// records). Kept out of animation.hpp so that its users need no value trees.

#include <array>
#include <string_view>
#include <utility>

#include "types/animation.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::detail {

inline constexpr std::array<std::string_view, 2> kAnimatableTags{"static", "animated"};

template <class T>
json::Result<AnimatableValue<T>> animatable_from_tree(const nlohmann::json& node) {
    if (node.is_object()) {
        const auto tag = node.find("type");
        if (tag != node.end() && tag->is_string()) {
            const std::string& name = tag->get_ref<const std::string&>();
            if (name == kAnimatableTags[0]) {
                const auto value = node.find("value");
                if (value == node.end()) return std::unexpected(json::Error::missing_field("value"));
                auto component = json::from_value<T>(*value);
                if (!component) return std::unexpected(std::move(component.error()));
                return AnimatableValue<T>{Static<T>{std::move(*component)}};
            }
            if (name == kAnimatableTags[1]) {
                const auto list = node.find("keyframes");
                if (list == node.end()) {
                    return std::unexpected(json::Error::missing_field("keyframes"));
                }
                auto keyframes = json::from_value<std::vector<Keyframe<T>>>(*list);
                if (!keyframes) return std::unexpected(std::move(keyframes.error()));
                return AnimatableValue<T>{Animated<T>{std::move(*keyframes)}};
            }
            return std::unexpected(json::Error::unknown_variant(name, kAnimatableTags));
        }
    }
    // Older files stored the bare component.
    auto component = json::from_value<T>(node);
    if (!component) return std::unexpected(std::move(component.error()));
    return AnimatableValue<T>{Static<T>{std::move(*component)}};
}

// The inner failure's message becomes the read's; the enclosing value gives
// it a position.
template <class T, class R>
bool read_animatable(R& r, AnimatableValue<T>& out) {
    nlohmann::json tree;
    if (!json::Codec<nlohmann::json>::read(r, tree)) return false;
    auto value = animatable_from_tree<T>(tree);
    if (!value) return r.fail(json::Error(value.error().message()));
    out = std::move(*value);
    return true;
}

}  // namespace tavik::types::detail

// Instantiated with `template struct json::Codec<AnimatableValue<T>>;`.
template <class T>
bool tavik::json::Codec<tavik::types::AnimatableValue<T>>::read(
    detail::TextReader& r, tavik::types::AnimatableValue<T>& out) {
    return tavik::types::detail::read_animatable<T>(r, out);
}
template <class T>
bool tavik::json::Codec<tavik::types::AnimatableValue<T>>::read(
    detail::ValueReader& r, tavik::types::AnimatableValue<T>& out) {
    return tavik::types::detail::read_animatable<T>(r, out);
}
