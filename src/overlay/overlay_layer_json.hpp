#pragma once
// The JSON form of overlay specifications: snake_case keys in declaration
// order, unknown keys skipped, duplicates refused; options written only when
// set, except an item's `sender`, which is written as null when absent.

#include "overlay_layer.hpp"
#include "utils/json/json.hpp"

namespace tavik::overlay_layer::detail {
inline bool not_typing(const bool& typing) { return !typing; }
}  // namespace tavik::overlay_layer::detail

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayKind>
    : tavik::json::Enum<tavik::overlay_layer::OverlayKind, "OverlayKind"> {
    using K = tavik::overlay_layer::OverlayKind;
    static constexpr auto variants =
        names<K>({{K::MessageThread, "message_thread"}, {K::MessageNotification, "message_notification"}});
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayTheme>
    : tavik::json::Enum<tavik::overlay_layer::OverlayTheme, "OverlayTheme"> {
    using T = tavik::overlay_layer::OverlayTheme;
    static constexpr auto variants =
        names<T>({{T::IosLight, "ios_light"}, {T::IosDark, "ios_dark"}, {T::Neutral, "neutral"}});
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayRole>
    : tavik::json::Enum<tavik::overlay_layer::OverlayRole, "OverlayRole"> {
    using R = tavik::overlay_layer::OverlayRole;
    static constexpr auto variants =
        names<R>({{R::Sent, "sent"}, {R::Received, "received"}, {R::System, "system"}});
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayAlign>
    : tavik::json::Enum<tavik::overlay_layer::OverlayAlign, "OverlayAlign"> {
    using A = tavik::overlay_layer::OverlayAlign;
    static constexpr auto variants =
        names<A>({{A::Auto, "auto"}, {A::Left, "left"}, {A::Right, "right"}, {A::Center, "center"}});
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayAnchor>
    : tavik::json::Record<tavik::overlay_layer::OverlayAnchor, "OverlayAnchor"> {
    using A = tavik::overlay_layer::OverlayAnchor;
    static constexpr auto fields = std::tuple{
        field<"x">(&A::x),
        field<"y">(&A::y),
        field<"w">(&A::w),
        field<"h">(&A::h),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayStyle>
    : tavik::json::Record<tavik::overlay_layer::OverlayStyle, "OverlayStyle"> {
    using S = tavik::overlay_layer::OverlayStyle;
    static constexpr auto fields = std::tuple{
        field<"sent_bg">(&S::sent_bg).skip_if_absent(),
        field<"sent_fg">(&S::sent_fg).skip_if_absent(),
        field<"received_bg">(&S::received_bg).skip_if_absent(),
        field<"received_fg">(&S::received_fg).skip_if_absent(),
        field<"meta_fg">(&S::meta_fg).skip_if_absent(),
        field<"font_scale">(&S::font_scale).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayLayout>
    : tavik::json::Record<tavik::overlay_layer::OverlayLayout, "OverlayLayout"> {
    using L = tavik::overlay_layer::OverlayLayout;
    static constexpr auto fields = std::tuple{
        field<"align">(&L::align).skip_if_absent(),
        field<"max_width">(&L::max_width).skip_if_absent(),
        field<"spacing">(&L::spacing).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayItem>
    : tavik::json::Record<tavik::overlay_layer::OverlayItem, "OverlayItem"> {
    using I = tavik::overlay_layer::OverlayItem;
    static constexpr auto fields = std::tuple{
        field<"id">(&I::id),
        field<"role">(&I::role),
        field<"sender">(&I::sender),
        field<"text">(&I::text),
        field<"appear_tc">(&I::appear_tc).skip_if_absent(),
        field<"typing_before">(&I::typing_before).with_default().skip_if(&tavik::overlay_layer::detail::not_typing),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayTextSpec>
    : tavik::json::Record<tavik::overlay_layer::OverlayTextSpec, "OverlayTextSpec"> {
    using S = tavik::overlay_layer::OverlayTextSpec;
    static constexpr auto fields = std::tuple{
        field<"version">(&S::version),
        field<"kind">(&S::kind),
        field<"fps">(&S::fps),
        field<"anchor">(&S::anchor).skip_if_absent(),
        field<"theme">(&S::theme).with_default(),
        field<"items">(&S::items),
        field<"style">(&S::style).skip_if_absent(),
        field<"layout">(&S::layout).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::CreateTextOverlayArgs>
    : tavik::json::Record<tavik::overlay_layer::CreateTextOverlayArgs, "CreateTextOverlayArgs"> {
    using A = tavik::overlay_layer::CreateTextOverlayArgs;
    static constexpr auto fields = std::tuple{
        field<"spec">(&A::spec),
        field<"clip_id">(&A::clip_id),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer::OverlayLayerResult>
    : tavik::json::Record<tavik::overlay_layer::OverlayLayerResult, "OverlayLayerResult"> {
    using R = tavik::overlay_layer::OverlayLayerResult;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&R::media_id),
        field<"clip_id">(&R::clip_id),
        field<"track_id">(&R::track_id),
    };
};

// Compiled once, in overlay_layer_json.cpp.
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayAnchor);
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayStyle);
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayLayout);
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayItem);
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayTextSpec);
TAVIK_JSON_EXTERN(tavik::overlay_layer::CreateTextOverlayArgs);
TAVIK_JSON_EXTERN(tavik::overlay_layer::OverlayLayerResult);
