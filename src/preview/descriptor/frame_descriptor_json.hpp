#pragma once
// The canonical compact JSON of the frame descriptor records: fields in
// declaration order, absent optional values as null, and only the caption
// entry leaving keys out. Included by frame_descriptor.hpp.

#include <string_view>

#include "preview/descriptor/frame_descriptor.hpp"
#include "types/caption/alignment.hpp"
#include "utils/json/json.hpp"

namespace tavik::json {

template <>
struct Codec<preview::descriptor::Canvas> : Record<preview::descriptor::Canvas, "Canvas"> {
    using C = preview::descriptor::Canvas;
    static constexpr auto fields = std::tuple{field<"width">(&C::width), field<"height">(&C::height),
                                              field<"fps_num">(&C::fps_num), field<"fps_den">(&C::fps_den)};
};

template <>
struct Codec<preview::descriptor::QualityHint> : Enum<preview::descriptor::QualityHint, "QualityHint"> {
    using Q = preview::descriptor::QualityHint;
    static constexpr auto variants =
        names<Q>({{Q::Scrub, "Scrub"}, {Q::Playback, "Playback"}, {Q::Final, "Final"}});
};

template <>
struct Codec<preview::descriptor::ColorIntent> : Enum<preview::descriptor::ColorIntent, "ColorIntent"> {
    using C = preview::descriptor::ColorIntent;
    static constexpr auto variants = names<C>({{C::SrgbRec709, "SrgbRec709"}});
};

template <>
struct Codec<preview::descriptor::StrokePositionWire>
    : Enum<preview::descriptor::StrokePositionWire, "StrokePositionWire"> {
    using S = preview::descriptor::StrokePositionWire;
    static constexpr auto variants =
        names<S>({{S::Inner, "inner"}, {S::Center, "center"}, {S::Outer, "outer"}});
};

template <>
struct Codec<preview::descriptor::TextAlignWire> : Enum<preview::descriptor::TextAlignWire, "TextAlignWire"> {
    using A = preview::descriptor::TextAlignWire;
    static constexpr auto variants = names<A>({{A::Left, "left"}, {A::Center, "center"}, {A::Right, "right"}});
};

// Four numbers, red first.
template <>
struct Codec<preview::descriptor::Rgba8> {
    template <class R>
    static bool read(R& r, preview::descriptor::Rgba8& out) {
        std::vector<std::uint8_t> channels;
        if (!Codec<std::vector<std::uint8_t>>::read(r, channels)) return false;
        if (channels.size() != 4) return r.fail(Error::invalid_length(channels.size(), "4 colour channels"));
        std::copy(channels.begin(), channels.end(), out.channels.begin());
        return true;
    }
    template <class W>
    static bool write(W& w, const preview::descriptor::Rgba8& v) {
        w.begin_array();
        for (const std::uint8_t c : v.channels) {
            if (!w.u64(c)) return false;
        }
        w.end_array();
        return true;
    }
};

template <>
struct Codec<preview::descriptor::TransitionMaskWire>
    : Record<preview::descriptor::TransitionMaskWire, "TransitionMaskWire"> {
    using T = preview::descriptor::TransitionMaskWire;
    static constexpr auto fields = std::tuple{field<"kind">(&T::kind), field<"progress_q">(&T::progress_q)};
};

template <>
struct Codec<preview::descriptor::TextStrokeWire> : Record<preview::descriptor::TextStrokeWire, "TextStrokeWire"> {
    using T = preview::descriptor::TextStrokeWire;
    static constexpr auto fields = std::tuple{field<"color_rgba">(&T::color_rgba), field<"width_mpx">(&T::width_mpx),
                                              field<"position">(&T::position)};
};

template <>
struct Codec<preview::descriptor::TextShadowWire> : Record<preview::descriptor::TextShadowWire, "TextShadowWire"> {
    using T = preview::descriptor::TextShadowWire;
    static constexpr auto fields =
        std::tuple{field<"color_rgba">(&T::color_rgba), field<"offset_x_mpx">(&T::offset_x_mpx),
                   field<"offset_y_mpx">(&T::offset_y_mpx), field<"blur_mpx">(&T::blur_mpx)};
};

template <>
struct Codec<preview::descriptor::TextBackgroundWire>
    : Record<preview::descriptor::TextBackgroundWire, "TextBackgroundWire"> {
    using T = preview::descriptor::TextBackgroundWire;
    static constexpr auto fields =
        std::tuple{field<"color_rgba">(&T::color_rgba), field<"padding_mpx">(&T::padding_mpx)};
};

template <>
struct Codec<preview::descriptor::NestedRef> : Record<preview::descriptor::NestedRef, "NestedRef"> {
    using N = preview::descriptor::NestedRef;
    static constexpr auto fields = std::tuple{field<"sub_id">(&N::sub_id), field<"sub_version">(&N::sub_version),
                                              field<"sub_time">(&N::sub_time)};
};

template <>
struct Codec<preview::descriptor::MediaLayerSpec> : Record<preview::descriptor::MediaLayerSpec, "MediaLayerSpec"> {
    using L = preview::descriptor::MediaLayerSpec;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&L::clip_id),       field<"media_ref">(&L::media_ref),
        field<"source_time">(&L::source_time), field<"opacity_q">(&L::opacity_q),
        field<"blend_mode">(&L::blend_mode), field<"spatial">(&L::spatial),
        field<"effects">(&L::effects),       field<"masks">(&L::masks),
        field<"color_ops_render">(&L::color_ops_render), field<"z_order">(&L::z_order),
        field<"freeze_frame">(&L::freeze_frame), field<"transition_mask">(&L::transition_mask)};
};

template <>
struct Codec<preview::descriptor::TextLayerSpec> : Record<preview::descriptor::TextLayerSpec, "TextLayerSpec"> {
    using L = preview::descriptor::TextLayerSpec;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&L::clip_id),
        field<"opacity_q">(&L::opacity_q),
        field<"blend_mode">(&L::blend_mode),
        field<"spatial">(&L::spatial),
        field<"content">(&L::content),
        field<"font_family">(&L::font_family),
        field<"font_size_px">(&L::font_size_px),
        field<"font_color_rgba">(&L::font_color_rgba),
        field<"bold">(&L::bold),
        field<"italic">(&L::italic),
        field<"underline">(&L::underline),
        field<"strikeout">(&L::strikeout),
        field<"line_height_q">(&L::line_height_q),
        field<"letter_spacing_mpx">(&L::letter_spacing_mpx),
        field<"font_weight">(&L::font_weight),
        field<"text_align">(&L::text_align),
        field<"stroke">(&L::stroke),
        field<"shadow">(&L::shadow),
        field<"background">(&L::background),
        field<"box_width_mpx">(&L::box_width_mpx),
        field<"box_height_mpx">(&L::box_height_mpx),
        field<"z_order">(&L::z_order)};
};

template <>
struct Codec<preview::descriptor::ColorMatteLayer>
    : Record<preview::descriptor::ColorMatteLayer, "variant DescriptorLayer::ColorMatte"> {
    using L = preview::descriptor::ColorMatteLayer;
    static constexpr auto fields =
        std::tuple{field<"clip_id">(&L::clip_id),       field<"color_rgba">(&L::color_rgba),
                   field<"opacity_q">(&L::opacity_q),   field<"blend_mode">(&L::blend_mode),
                   field<"spatial">(&L::spatial),       field<"z_order">(&L::z_order)};
};

template <>
struct Codec<preview::descriptor::AdjustmentLayer>
    : Record<preview::descriptor::AdjustmentLayer, "variant DescriptorLayer::Adjustment"> {
    using L = preview::descriptor::AdjustmentLayer;
    static constexpr auto fields =
        std::tuple{field<"clip_id">(&L::clip_id), field<"opacity_q">(&L::opacity_q),
                   field<"blend_mode">(&L::blend_mode), field<"effects">(&L::effects), field<"z_order">(&L::z_order)};
};

template <>
struct Codec<preview::descriptor::NestedLayer>
    : Record<preview::descriptor::NestedLayer, "variant DescriptorLayer::Nested"> {
    using L = preview::descriptor::NestedLayer;
    static constexpr auto fields =
        std::tuple{field<"clip_id">(&L::clip_id),     field<"opacity_q">(&L::opacity_q),
                   field<"blend_mode">(&L::blend_mode), field<"spatial">(&L::spatial),
                   field<"effects">(&L::effects),     field<"nested">(&L::nested),
                   field<"z_order">(&L::z_order)};
};

template <>
struct Codec<preview::descriptor::DescriptorLayer>
    : TaggedEnum<preview::descriptor::DescriptorLayer, "DescriptorLayer", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 5>{"media", "text", "color_matte", "adjustment", "nested"};
};

template <>
struct Codec<preview::descriptor::ResolvedCaptionStyle>
    : Record<preview::descriptor::ResolvedCaptionStyle, "ResolvedCaptionStyle"> {
    using S = preview::descriptor::ResolvedCaptionStyle;
    static constexpr auto fields = std::tuple{
        field<"style_id">(&S::style_id),         field<"font_family">(&S::font_family),
        field<"font_size_px">(&S::font_size_px), field<"primary_color">(&S::primary_color),
        field<"outline_color">(&S::outline_color), field<"back_color">(&S::back_color),
        field<"bold">(&S::bold),                 field<"italic">(&S::italic),
        field<"underline">(&S::underline),       field<"strikeout">(&S::strikeout),
        field<"scale_x_q">(&S::scale_x_q),       field<"scale_y_q">(&S::scale_y_q),
        field<"spacing_mpx">(&S::spacing_mpx),   field<"angle_mdeg">(&S::angle_mdeg),
        field<"outline_mpx">(&S::outline_mpx),   field<"shadow_mpx">(&S::shadow_mpx),
        field<"border_style">(&S::border_style), field<"alignment">(&S::alignment),
        field<"margin_l">(&S::margin_l),         field<"margin_r">(&S::margin_r),
        field<"margin_v">(&S::margin_v)};
};

template <>
struct Codec<preview::descriptor::CaptionEntry> : Record<preview::descriptor::CaptionEntry, "CaptionEntry"> {
    using E = preview::descriptor::CaptionEntry;
    static bool no_runs(const std::vector<types::caption::CaptionTextRun>& runs) { return runs.empty(); }
    static bool end_of_line(const types::clip::CaptionWrapStyle& style) {
        return style == types::clip::CaptionWrapStyle::EndOfLine;
    }
    static constexpr auto fields = std::tuple{
        field<"cue_id">(&E::cue_id),
        field<"layer_z_index">(&E::layer_z_index),
        field<"text">(&E::text),
        field<"text_runs">(&E::text_runs).skip_if(&no_runs).with_default(),
        field<"wrap_style">(&E::wrap_style).skip_if(&end_of_line).with_default(),
        field<"wrap_width_percent">(&E::wrap_width_percent).skip_if_absent(),
        field<"ass_clip">(&E::ass_clip).skip_if_absent(),
        field<"ass_origin">(&E::ass_origin).skip_if_absent(),
        field<"style">(&E::style),
        field<"anchor">(&E::anchor),
        field<"spatial">(&E::spatial)};
};

template <>
struct Codec<preview::descriptor::FrameDescriptor> : Record<preview::descriptor::FrameDescriptor, "FrameDescriptor"> {
    using D = preview::descriptor::FrameDescriptor;
    static constexpr auto fields = std::tuple{
        field<"sequence_id">(&D::sequence_id),   field<"time_ticks">(&D::time_ticks),
        field<"edit_version">(&D::edit_version), field<"canvas">(&D::canvas),
        field<"quality_hint">(&D::quality_hint), field<"color_intent">(&D::color_intent),
        field<"layers">(&D::layers),             field<"captions">(&D::captions),
        field<"content_hash">(&D::content_hash)};
};

// Written only: the same members with "content_hash" as 0. A writer that
// has its own way with the layer list (the frame cache key's) gets it
// through `layers`, with the same bytes.
template <>
struct Codec<preview::descriptor::FrameDescriptorKeyForm> {
    template <class W>
    static bool write_layers(W& w, const std::vector<preview::descriptor::DescriptorLayer>& layers) {
        if constexpr (requires { w.layers(layers); }) {
            return w.layers(layers);
        } else {
            return Codec<std::vector<preview::descriptor::DescriptorLayer>>::write(w, layers);
        }
    }
    template <class W>
    static bool write(W& w, const preview::descriptor::FrameDescriptorKeyForm& form) {
        const auto& d = form.descriptor;
        w.begin_object();
        const bool ok = w.key("sequence_id") && Codec<utils::Uuid>::write(w, d.sequence_id) &&
                        w.key("time_ticks") && Codec<std::int64_t>::write(w, d.time_ticks) &&
                        w.key("edit_version") && Codec<std::uint64_t>::write(w, d.edit_version) &&
                        w.key("canvas") && Codec<preview::descriptor::Canvas>::write(w, d.canvas) &&
                        w.key("quality_hint") && Codec<preview::descriptor::QualityHint>::write(w, d.quality_hint) &&
                        w.key("color_intent") && Codec<preview::descriptor::ColorIntent>::write(w, d.color_intent) &&
                        w.key("layers") && write_layers(w, d.layers) &&
                        w.key("captions") &&
                        Codec<std::vector<preview::descriptor::CaptionEntry>>::write(w, d.captions) &&
                        w.key("content_hash") && Codec<std::uint64_t>::write(w, 0);
        if (!ok) return false;
        w.end_object();
        return true;
    }
};

}  // namespace tavik::json

// Compiled once, in frame_descriptor_json.cpp.
TAVIK_JSON_EXTERN(tavik::preview::descriptor::Canvas);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::TransitionMaskWire);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::TextStrokeWire);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::TextShadowWire);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::TextBackgroundWire);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::NestedRef);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::MediaLayerSpec);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::TextLayerSpec);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::ColorMatteLayer);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::AdjustmentLayer);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::NestedLayer);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::DescriptorLayer);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::ResolvedCaptionStyle);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::CaptionEntry);
TAVIK_JSON_EXTERN(tavik::preview::descriptor::FrameDescriptor);
