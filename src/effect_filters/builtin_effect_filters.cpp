#include "effect_filters/builtin_effect_filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "effect_filters/effect_parameters.hpp"
#include "effect_filters/numeric_support.hpp"
#include "effect_filters/scalar_control.hpp"
#include "effect_filters/stepped_blocks.hpp"
#include "effect_filters/warp_stabilizer_request.hpp"
#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

namespace ek = types::effect_kind;
namespace vf = mlt::timeline::video_filter;
using mlt::timeline::VideoFilterSpec;
using Output = CompileResult<std::optional<VideoFilterSpec>>;

// A control at or below kZero, without a curve, leaves the picture as it is.
bool no_effect(const ScalarControl& c) { return c.value <= kZero && !c.curve; }

// "{reason} ({label})": the graph builder's messages name the effect last;
// range messages are its errors (`invalid_timeline`), so they read as its
// own refusals ("invalid timeline: …").
std::string with_label(std::string_view reason, std::string_view label) {
    std::string out(reason);
    out.append(" (").append(label).append(")");
    return out;
}

bool within(double v, double min, double max) { return std::isfinite(v) && min <= v && v <= max; }

class Compiling {
public:
    explicit Compiling(const BuiltinEffectInput& input)
        : effect_(input.effect), label_(input.label), timing_(input.window.control_timing) {}

    // The refusal of the first animation channel that is not one of
    // `accepted`, if any.
    std::optional<MltCompileError> foreign_channel(std::initializer_list<std::string_view> accepted,
                                                   std::string_view feature) const {
        for (const auto& [name, value] : effect_.animations) {
            if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
                return unsupported_error(feature, label_);
            }
        }
        return std::nullopt;
    }

    // The channel of that name when the effect keys it, else the static value.
    types::AnimatableValue<double> channel(std::string_view key, double static_value) const {
        if (const auto it = effect_.animations.find(std::string(key)); it != effect_.animations.end()) {
            return it->second;
        }
        return types::Static<double>{static_value};
    }

    CompileResult<ScalarControl> control(std::string_view key, double static_value, std::string_view name,
                                         ScalarRange range) const {
        return compile_scalar_control(channel(key, static_value), name, label_, range, timing_);
    }

    CompileResult<ScalarControl> divided_control(std::string_view key, double static_value, double divisor,
                                                 std::string_view name, ScalarRange range) const {
        const auto divide = [divisor](double v) { return v / divisor; };
        const auto mapped = map_animatable_scalar(channel(key, static_value), divide);
        return compile_scalar_control(mapped, name, label_, range, timing_);
    }

    std::string_view label() const { return label_; }
    const EffectHostTiming& timing() const { return timing_; }
    const types::VideoEffect& effect() const { return effect_; }

private:
    const types::VideoEffect& effect_;
    std::string_view label_;
    EffectHostTiming timing_;
};

// Blur, sharpen: one divided control; nothing when it stays at zero.
template <class Filter>
Output single_control(const Compiling& c, std::string_view key, double value, double divisor, std::string_view name,
                      double max, std::string_view channel_feature) {
    if (auto refused = c.foreign_channel({key}, channel_feature)) {
        return std::unexpected(std::move(*refused));
    }
    auto control = c.divided_control(key, value, divisor, name, ScalarRange{0.0, max});
    if (!control) return std::unexpected(std::move(control.error()));
    if (no_effect(*control)) return std::nullopt;
    return VideoFilterSpec(Filter{std::move(*control)});
}

Output mirror(const Compiling& c, const ek::Mirror& p) {
    if (auto refused = c.foreign_channel({"angle"}, "Mirror animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    auto angle = c.control("angle", p.angle, "Mirror angle", ScalarRange{0.0, 360.0});
    if (!angle) return std::unexpected(std::move(angle.error()));
    return VideoFilterSpec(vf::Mirror{std::move(*angle)});
}

Output wave(const Compiling& c, const ek::Wave& p) {
    if (auto refused = c.foreign_channel({"amplitude", "frequency"}, "Wave animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    auto amplitude = c.control("amplitude", p.amplitude, "Wave amplitude", ScalarRange{0.0, 200.0});
    if (!amplitude) return std::unexpected(std::move(amplitude.error()));
    auto frequency = c.control("frequency", p.frequency, "Wave frequency", ScalarRange{0.1, 50.0});
    if (!frequency) return std::unexpected(std::move(frequency.error()));
    return VideoFilterSpec(vf::Wave{std::move(*amplitude), std::move(*frequency)});
}

Output find_edges(const Compiling& c, const ek::FindEdges& p) {
    if (auto refused = c.foreign_channel({}, "Find Edges animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    if (!within(p.blend, 0.0, 1.0)) {
        return std::unexpected(invalid_timeline(with_label("Find Edges blend must be within 0..=1", c.label())));
    }
    return VideoFilterSpec(vf::FindEdges{p.blend});
}

Output posterize(const Compiling& c, const ek::Posterize& p) {
    if (auto refused = c.foreign_channel({}, "Posterize animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    if (p.levels < 2 || p.levels > 256) {
        return std::unexpected(
            invalid_timeline(with_label("Posterize levels must be within 2..=256", c.label())));
    }
    return VideoFilterSpec(vf::Posterize{p.levels});
}

// The red, green and blue overrides, in that order; blacks and whites on
// the 0..255 scale, gamma 0.1..10.
CompileResult<std::array<mlt::timeline::LevelsChannelOverride, 3>> level_overrides(const Compiling& c,
                                                                                  const ek::Level& p) {
    std::array<mlt::timeline::LevelsChannelOverride, 3> out{{
        {p.red_input_black, p.red_input_white, p.red_gamma, p.red_output_black, p.red_output_white},
        {p.green_input_black, p.green_input_white, p.green_gamma, p.green_output_black, p.green_output_white},
        {p.blue_input_black, p.blue_input_white, p.blue_gamma, p.blue_output_black, p.blue_output_white},
    }};
    for (const auto& o : out) {
        const bool ok = (!o.input_black || within(*o.input_black, 0, 255)) &&
                        (!o.input_white || within(*o.input_white, 0, 255)) &&
                        (!o.gamma || within(*o.gamma, 0.1, 10)) &&
                        (!o.output_black || within(*o.output_black, 0, 255)) &&
                        (!o.output_white || within(*o.output_white, 0, 255));
        if (!ok) return unsupported<std::array<mlt::timeline::LevelsChannelOverride, 3>>("Levels channel override",
                                                                                         c.label());
    }
    return out;
}

Output levels(const Compiling& c, const ek::Level& p) {
    auto overrides = level_overrides(c, p);
    if (!overrides) return std::unexpected(std::move(overrides.error()));
    if (auto refused = c.foreign_channel({"input_black", "input_white", "gamma", "output_black", "output_white"},
                        "Levels animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    constexpr std::string_view kName = "Levels parameter";
    auto input_black = c.control("input_black", p.input_black, kName, ScalarRange{0, 255});
    if (!input_black) return std::unexpected(std::move(input_black.error()));
    auto input_white = c.control("input_white", p.input_white, kName, ScalarRange{0, 255});
    if (!input_white) return std::unexpected(std::move(input_white.error()));
    auto gamma = c.control("gamma", p.gamma, kName, ScalarRange{0.1, 10});
    if (!gamma) return std::unexpected(std::move(gamma.error()));
    auto output_black = c.control("output_black", p.output_black, kName, ScalarRange{0, 255});
    if (!output_black) return std::unexpected(std::move(output_black.error()));
    auto output_white = c.control("output_white", p.output_white, kName, ScalarRange{0, 255});
    if (!output_white) return std::unexpected(std::move(output_white.error()));

    const auto at = [](const ScalarControl& s, double neutral) {
        return std::abs(s.value - neutral) <= kZero && !s.curve;
    };
    const bool neutral = at(*input_black, 0) && at(*input_white, 255) && at(*gamma, 1) && at(*output_black, 0) &&
                         at(*output_white, 255) &&
                         std::all_of(overrides->begin(), overrides->end(), [](const auto& o) { return o.is_empty(); });
    if (neutral) return std::nullopt;
    return VideoFilterSpec(vf::Levels{std::move(*input_black), std::move(*input_white), std::move(*gamma),
                                      std::move(*output_black), std::move(*output_white), *overrides});
}

Output color_pass(const Compiling& c, const ek::ColorPass& p) {
    if (auto refused = c.foreign_channel({}, "Color Pass animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    if (!within(p.target_hue, 0, 360) || !within(p.tolerance, 0, 100)) {
        return std::unexpected(invalid_timeline(
            with_label("Color Pass requires hue 0..=360 and tolerance 0..=100", c.label())));
    }
    return VideoFilterSpec(vf::ColorPass{p.target_hue, p.tolerance});
}

Output median(const Compiling& c, const ek::Median& p) {
    if (auto refused = c.foreign_channel({}, "Median animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    return VideoFilterSpec(vf::Median{p.radius});
}

Output posterize_time(const Compiling& c, const ek::PosterizeTime& p) {
    if (auto refused = c.foreign_channel({}, "Posterize Time animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    if (!within(p.frame_rate, 1, 240)) {
        return std::unexpected(
            invalid_timeline(with_label("Posterize Time frame rate must be within 1..=240", c.label())));
    }
    return VideoFilterSpec(vf::PosterizeTime{p.frame_rate});
}

Output block_dissolve(const Compiling& c, const ek::BlockDissolve& p) {
    if (auto refused =
            c.foreign_channel({"completion", "block_width", "block_height"}, "Block Dissolve animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    auto width = compile_block_dissolve_dimension(c.channel("block_width", p.block_width), c.label(), c.timing());
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = compile_block_dissolve_dimension(c.channel("block_height", p.block_height), c.label(), c.timing());
    if (!height) return std::unexpected(std::move(height.error()));
    auto completion = c.control("completion", p.completion, "Block Dissolve completion", ScalarRange{0, 100});
    if (!completion) return std::unexpected(std::move(completion.error()));
    return VideoFilterSpec(vf::BlockDissolve{{width->value, std::move(width->steps)},
                                             {height->value, std::move(height->steps)},
                                             std::move(*completion)});
}

Output timecode(const Compiling& c, const ek::Timecode& p, const EffectWindow& window) {
    if (auto refused = c.foreign_channel({}, "Timecode animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    if (p.format > 3) return unsupported<std::optional<VideoFilterSpec>>("Timecode format", c.label());
    if (p.position > 8) return unsupported<std::optional<VideoFilterSpec>>("Timecode position", c.label());
    return VideoFilterSpec(vf::Timecode{p.format, p.position, c.timing().frame_rate_num, c.timing().frame_rate_den,
                                        window.start_frame});
}

Output warp_stabilizer(const Compiling& c, const ek::WarpStabilizer& p, const BuiltinEffectInput& input) {
    if (!c.effect().animations.empty()) {
        return unsupported<std::optional<VideoFilterSpec>>("WarpStabilizer animation channel", c.label());
    }
    if (!input.clip.media) {
        return unsupported<std::optional<VideoFilterSpec>>("WarpStabilizer on a non-media source", c.label());
    }
    const std::string clip_id = input.clip.clip_id.to_string();
    auto request = warp_stabilizer_request(input.clip.clip_id, c.effect().id, p.method, p.smoothness,
                                           input.window.start_frame, c.timing().length_frames, *input.clip.media,
                                           clip_id);
    if (!request) return std::unexpected(std::move(request.error()));
    // Without a ready analysis the caller starts one and compiles again.
    auto table = input.clip.warp_registry != nullptr ? input.clip.warp_registry->ready_table(*request) : std::nullopt;
    if (!table) {
        return std::unexpected(MltCompileError(compile_error_kind::WarpStabilizerAnalysisPending{
            input.clip.clip_id, c.effect().id, std::move(*request)}));
    }
    return VideoFilterSpec(vf::WarpStabilizer{std::move(*table)});
}

Output track_matte_key(const Compiling& c, const ek::TrackMatteKey& p, const BuiltinEffectInput& input) {
    if (!c.effect().animations.empty()) {
        return unsupported<std::optional<VideoFilterSpec>>("Track Matte Key animation channel", c.label());
    }
    if (!input.anchor) {
        return unsupported<std::optional<VideoFilterSpec>>("Track Matte Key on a synthetic clip", c.label());
    }
    if (p.composite > 1) {
        return std::unexpected(
            invalid_timeline(with_label("Track Matte Key composite mode must be 0 or 1", c.label())));
    }
    // The matte track stays an index until the driver resolves it into a
    // timeline of its own.
    return VideoFilterSpec(vf::TrackMatteKey{mlt::timeline::track_matte_source::Track{p.matte},
                                             input.anchor->timeline_start_frame, input.anchor->source_start_frame,
                                             static_cast<std::uint8_t>(p.composite), p.reverse});
}

Output mosaic(const Compiling& c, const ek::Mosaic& p) {
    if (auto refused = c.foreign_channel({"horizontal_blocks", "vertical_blocks"}, "Mosaic animation channel")) {
        return std::unexpected(std::move(*refused));
    }
    auto horizontal = compile_mosaic_blocks(c.channel("horizontal_blocks", p.horizontal_blocks), c.label(), c.timing());
    if (!horizontal) return std::unexpected(std::move(horizontal.error()));
    auto vertical = compile_mosaic_blocks(c.channel("vertical_blocks", p.vertical_blocks), c.label(), c.timing());
    if (!vertical) return std::unexpected(std::move(vertical.error()));
    return VideoFilterSpec(vf::Mosaic{{horizontal->value, std::move(horizontal->steps)},
                                      {vertical->value, std::move(vertical->steps)},
                                      p.sharp_colors});
}

}  // namespace

bool is_builtin_effect(const types::VideoEffectParams& params) {
    return std::visit(
        [](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            return std::is_same_v<P, ek::GaussianBlur> || std::is_same_v<P, ek::CameraBlur> ||
                   std::is_same_v<P, ek::Sharpen> || std::is_same_v<P, ek::Mirror> || std::is_same_v<P, ek::Wave> ||
                   std::is_same_v<P, ek::FindEdges> || std::is_same_v<P, ek::Posterize> ||
                   std::is_same_v<P, ek::Level> || std::is_same_v<P, ek::ColorPass> ||
                   std::is_same_v<P, ek::Median> || std::is_same_v<P, ek::PosterizeTime> ||
                   std::is_same_v<P, ek::BlockDissolve> || std::is_same_v<P, ek::Timecode> ||
                   std::is_same_v<P, ek::WarpStabilizer> || std::is_same_v<P, ek::TrackMatteKey> ||
                   std::is_same_v<P, ek::Mosaic>;
        },
        params);
}

CompileResult<std::optional<VideoFilterSpec>> compile_builtin_effect(const BuiltinEffectInput& input) {
    const Compiling c(input);
    const auto& params = input.effect.params;
    if (const auto* p = std::get_if<ek::GaussianBlur>(&params)) {
        return single_control<vf::GaussianBlur>(c, "radius", p->radius, 3.0, "Gaussian Blur radius", 1024.0,
                                                "Gaussian Blur animation channel");
    }
    if (const auto* p = std::get_if<ek::CameraBlur>(&params)) {
        return single_control<vf::GaussianBlur>(c, "blur_percentage", p->blur_percentage, 6.0,
                                                "Camera Blur percentage", 100.0 / 6.0,
                                                "Camera Blur animation channel");
    }
    if (const auto* p = std::get_if<ek::Sharpen>(&params)) {
        return single_control<vf::Sharpen>(c, "amount", p->amount, 20.0, "Sharpen amount", 5.0,
                                           "Sharpen animation channel");
    }
    if (const auto* p = std::get_if<ek::Mirror>(&params)) return mirror(c, *p);
    if (const auto* p = std::get_if<ek::Wave>(&params)) return wave(c, *p);
    if (const auto* p = std::get_if<ek::FindEdges>(&params)) return find_edges(c, *p);
    if (const auto* p = std::get_if<ek::Posterize>(&params)) return posterize(c, *p);
    if (const auto* p = std::get_if<ek::Level>(&params)) return levels(c, *p);
    if (const auto* p = std::get_if<ek::ColorPass>(&params)) return color_pass(c, *p);
    if (const auto* p = std::get_if<ek::Median>(&params)) return median(c, *p);
    if (const auto* p = std::get_if<ek::PosterizeTime>(&params)) return posterize_time(c, *p);
    if (const auto* p = std::get_if<ek::BlockDissolve>(&params)) return block_dissolve(c, *p);
    if (const auto* p = std::get_if<ek::Timecode>(&params)) return timecode(c, *p, input.window);
    if (const auto* p = std::get_if<ek::WarpStabilizer>(&params)) return warp_stabilizer(c, *p, input);
    if (const auto* p = std::get_if<ek::TrackMatteKey>(&params)) return track_matte_key(c, *p, input);
    if (const auto* p = std::get_if<ek::Mosaic>(&params)) return mosaic(c, *p);
    return unsupported<std::optional<VideoFilterSpec>>(types::type_name(params), input.label);
}

}  // namespace tavik::mlt_engine::compiler
