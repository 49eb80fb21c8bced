#pragma once
// The resolved timeline: a sequence flattened into layers of segments, text
// entries and transitions with every time absolute, ready to be rendered or
// mixed. An in-memory record with no serialised form; it reuses the syntax
// tree's time, animation, grade, transform, effect, mask and audio records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/audio.hpp"
#include "taviklang/ast/audio_effects.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/document.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/text.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::resolve::timeline {

using ast::Duration;
using ast::Time;

struct ResolvedProject {
    std::string pixel_format = "yuv420p";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::uint32_t sample_rate = 0;
    std::optional<std::string> color_space;
    std::optional<std::string> audio_layout;
    // Folders searched for fonts beside the system's.
    std::vector<std::string> font_folders;
    bool render_video = true;
    bool render_audio = true;
    friend bool operator==(const ResolvedProject&, const ResolvedProject&) = default;
};

struct ResolvedAudioOps {
    std::optional<ast::AnimatableValue<double>> volume;
    std::optional<ast::AnimatableValue<double>> pan;
    bool mute = false;
    std::optional<ast::EqOps> eq;
    std::optional<ast::CompressorOps> compressor;
    std::optional<ast::LimiterOps> limiter;
    std::optional<ast::ReverbOps> reverb;
    std::optional<ast::AudioDenoiseOps> denoise;
    std::optional<ast::GateOps> gate;
    std::optional<ast::ParametricEqOps> parametric_eq;
    std::optional<ast::DeEsserOps> de_esser;
    friend bool operator==(const ResolvedAudioOps&, const ResolvedAudioOps&) = default;
};

enum class SegmentKind { Video, Audio, Image };

struct Freeze {
    Duration frame_time;
    Duration hold;
    friend bool operator==(const Freeze&, const Freeze&) = default;
};

struct SegmentCrossfade {
    Duration duration;
    ast::CrossfadeCurve curve = ast::CrossfadeCurve::Linear;
    friend bool operator==(const SegmentCrossfade&, const SegmentCrossfade&) = default;
};

struct RenderSegment {
    std::string id;
    std::string name;
    std::string path;
    // Preferred to `path` by readers when present.
    std::optional<std::string> alternate_path;
    SegmentKind kind = SegmentKind::Video;
    std::optional<double> source_fps;
    std::optional<std::uint32_t> source_width;
    std::optional<std::uint32_t> source_height;
    std::optional<std::uint32_t> source_channels;
    std::optional<std::uint32_t> source_sample_rate;
    Time timeline_in;
    Time timeline_out;
    Time source_in;
    Time source_out;
    Time audio_source_in;
    Time audio_source_out;
    ast::AnimatableValue<double> speed = ast::AnimatableValue<double>::fixed(1.0);
    bool reverse = false;
    std::optional<Freeze> freeze;
    ast::AnimatableValue<double> opacity = ast::AnimatableValue<double>::fixed(1.0);
    std::optional<ast::BlendMode> blend_mode;
    ast::ColorOps color;
    std::optional<std::string> input_lut;
    ast::SpatialOps spatial;
    std::vector<ast::Effect> effects;
    std::vector<ast::MaskNode> masks;
    std::optional<std::string> matte_color;
    ResolvedAudioOps audio;
    std::optional<SegmentCrossfade> crossfade_in;
    std::optional<std::string> proxy_path;
    // Segments of the editor's sequences are always drawn; a reader may use
    // the flag to skip placeholders of its own.
    bool visible = true;
    friend bool operator==(const RenderSegment&, const RenderSegment&) = default;
};

struct ResolvedTransition {
    ast::TransitionType kind = ast::TransitionType::Dissolve;
    Time start;
    Time end;
    std::size_t from_segment = 0;
    std::size_t to_segment = 0;
    ast::TransitionAlign alignment = ast::TransitionAlign::Center;
    std::optional<ast::TransitionDirection> direction;
    std::optional<double> feather;
    std::optional<std::string> luma_path;
    friend bool operator==(const ResolvedTransition&, const ResolvedTransition&) = default;
};

struct ResolvedText {
    std::string id;
    std::string content;
    std::string font_family;
    double font_size = 0;
    std::string color;
    bool bold = false;
    bool italic = false;
    ast::TextAlign align = ast::TextAlign::Center;
    std::optional<ast::TextStroke> stroke;
    std::optional<ast::TextShadow> shadow;
    std::optional<ast::TextBackground> background;
    // The text box's top-left corner in frame pixels.
    ast::AnimatableValue<ast::Position> position =
        ast::AnimatableValue<ast::Position>::fixed({ast::DimensionValue::px(0), ast::DimensionValue::px(0)});
    ast::AnimatableValue<ast::Scale> scale = ast::AnimatableValue<ast::Scale>::fixed(
        {ast::DimensionValue::percent(100), ast::DimensionValue::percent(100)});
    ast::AnimatableValue<double> rotation = ast::AnimatableValue<double>::fixed(0.0);
    ast::AnimatableValue<double> opacity = ast::AnimatableValue<double>::fixed(1.0);
    std::optional<double> box_width;
    std::optional<double> box_height;
    std::optional<Time> timeline_in;
    std::optional<Time> timeline_out;
    std::optional<ast::TextMotion> motion;
    friend bool operator==(const ResolvedText&, const ResolvedText&) = default;
};

struct RenderLayer {
    std::string name;
    std::string id;
    std::vector<RenderSegment> segments;
    // Indexes refer to `segments`.
    std::vector<ResolvedTransition> transitions;
    std::vector<ResolvedText> texts;
    bool is_adjustment = false;
    std::optional<ast::BlendMode> blend_mode;
    std::optional<double> opacity;
    friend bool operator==(const RenderLayer&, const RenderLayer&) = default;
};

struct RenderGroup {
    std::string name;
    std::vector<RenderLayer> layers;
    std::optional<ast::BlendMode> blend_mode;
    std::optional<double> opacity;
    friend bool operator==(const RenderGroup&, const RenderGroup&) = default;
};

struct ResolvedMarker {
    Time time;
    std::string label;
    friend bool operator==(const ResolvedMarker&, const ResolvedMarker&) = default;
};

struct Timeline {
    ResolvedProject project;
    std::vector<RenderGroup> groups;
    std::vector<ResolvedMarker> markers;
    Time duration;
    friend bool operator==(const Timeline&, const Timeline&) = default;
};

}  // namespace taviklang::resolve::timeline
