#include "tavik-mlt/src/timeline/video_filter_validation.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/check_support.hpp"
#include "tavik-mlt/src/timeline/spec_validation.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

namespace {

using check::fail;
using check::within;
namespace vf = video_filter;

// An animated parameter and the range its static value and its curve must
// both keep. It refers to the record's curve: a check copies no points.
struct Bounded {
    double value;
    const OptionalCurve& curve;
    double low;
    double high;

    template <class T>
    Bounded(const Animated<T>& parameter, double low, double high)
        : value(static_cast<double>(parameter.value)), curve(parameter.curve), low(low), high(high) {}
    // A curve whose static value lives elsewhere (a colour's channel); only
    // curves_in_order reads these.
    Bounded(const OptionalCurve& curve, double low, double high)
        : value(0), curve(curve), low(low), high(high) {}
};

// A static parameter and its range.
struct Static {
    double value;
    double low;
    double high;
};

std::string bounds_text(double low, double high) {
    return decimal_text(low) + "..=" + decimal_text(high);
}

// Static value, then its curve, parameter after parameter; a static failure
// reads `message` after the context, a curve failure passes through.
Check animated_in_order(std::initializer_list<Bounded> parameters, std::uint32_t length,
                        std::string_view context, std::string_view message) {
    for (const Bounded& p : parameters) {
        if (!within(p.value, p.low, p.high)) return fail(std::string(context) + std::string(message));
        if (auto checked = validate_automation_curve(p.curve, length, context, p.low, p.high);
            !checked) {
            return checked;
        }
    }
    return {};
}

// Curves only, in order, each with its own range.
Check curves_in_order(std::initializer_list<Bounded> parameters, std::uint32_t length,
                      std::string_view context) {
    for (const Bounded& p : parameters) {
        if (auto checked = validate_automation_curve(p.curve, length, context, p.low, p.high);
            !checked) {
            return checked;
        }
    }
    return {};
}

bool all_within(std::initializer_list<Static> values) {
    return std::ranges::all_of(values, [](const Static& s) { return within(s.value, s.low, s.high); });
}

Check statics(std::initializer_list<Static> values, std::string_view context,
              std::string_view message) {
    if (!all_within(values)) return fail(std::string(context) + std::string(message));
    return {};
}

std::string with(std::string_view context, std::string_view words) {
    return std::string(context) + std::string(words);
}

bool unit_table(const std::vector<double>& table) {
    return table.size() == 256 &&
           std::ranges::all_of(table, [](double v) { return within(v, 0.0, 1.0); });
}

Check check_kind(const vf::Ranged& f, std::uint32_t length, std::string_view context) {
    if (f.duration == 0) return fail(with(context, " range duration must be positive"));
    if (f.filter->is<vf::Ranged>()) return fail(with(context, " cannot contain a nested range"));
    if (std::uint64_t{f.start} + f.duration > length) {
        return fail(with(context, " range exceeds the clip"));
    }
    return validate_video_filter(*f.filter, f.duration, context);
}

Check check_lut(const std::filesystem::path& path, std::string_view context) {
    if (path.empty()) return fail(with(context, " has an empty LUT path"));
    return {};
}
Check check_kind(const vf::InputLut1d& f, std::uint32_t, std::string_view context) {
    return check_lut(f.path, context);
}
Check check_kind(const vf::InputLut3d& f, std::uint32_t, std::string_view context) {
    return check_lut(f.path, context);
}

Check check_kind(const vf::RgbCurves& f, std::uint32_t, std::string_view context) {
    const std::pair<const char*, const std::vector<double>*> tables[] = {
        {"master", &f.master}, {"red", &f.red}, {"green", &f.green}, {"blue", &f.blue}};
    for (const auto& [name, table] : tables) {
        if (!unit_table(*table)) {
            return fail(with(context, " has an invalid ") + name + " RGB Curve LUT");
        }
    }
    return {};
}

Check check_kind(const vf::HueSaturationCurves& f, std::uint32_t, std::string_view context) {
    const std::pair<const char*, const std::vector<double>*> tables[] = {
        {"hue_vs_sat", &f.hue_vs_sat},
        {"hue_vs_hue", &f.hue_vs_hue},
        {"hue_vs_luma", &f.hue_vs_luma},
        {"luma_vs_sat", &f.luma_vs_sat},
        {"sat_vs_sat", &f.sat_vs_sat}};
    for (const auto& [name, table] : tables) {
        if (!unit_table(*table)) {
            return fail(with(context, " has an invalid ") + name + " Hue/Saturation Curve LUT");
        }
    }
    return {};
}

Check check_kind(const vf::BasicColor& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.brightness, -1, 1},
                              {f.contrast, 0, 2},
                              {f.saturation, 0, 2},
                              {f.temperature, -1, 1},
                              {f.tint, -1, 1},
                              {f.exposure, -4, 4}},
                             length, context, " has invalid Basic Color parameters");
}

Check check_kind(const vf::Tone& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.highlights, -100, 100},
                              {f.shadows, -100, 100},
                              {f.whites, -100, 100},
                              {f.blacks, -100, 100}},
                             length, context, " has invalid Tone parameters");
}

Check check_kind(const vf::CreativeAdjustments& f, std::uint32_t length, std::string_view context) {
    return animated_in_order(
        {{f.faded_film, 0, 1},
         {f.sharpen, 0, 5},
         {f.vibrance, -1, 1},
         {f.saturation, 0, 2},
         {f.shadow_hue, 0, 360},
         {f.shadow_saturation, 0, 1},
         {f.highlight_hue, 0, 360},
         {f.highlight_saturation, 0, 1}},
        length, context, " has invalid Creative parameters");
}

Check check_kind(const vf::ColorWheels& f, std::uint32_t, std::string_view context) {
    return statics({{f.shadow_hue, 0, 360},
                    {f.shadow_saturation, 0, 1},
                    {f.shadow_brightness, -1, 1},
                    {f.midtone_hue, 0, 360},
                    {f.midtone_saturation, 0, 1},
                    {f.midtone_brightness, -1, 1},
                    {f.highlight_hue, 0, 360},
                    {f.highlight_saturation, 0, 1},
                    {f.highlight_brightness, -1, 1}},
                   context, " has invalid Color Wheels parameters");
}

Check check_kind(const vf::Primaries& f, std::uint32_t, std::string_view context) {
    bool ok = std::ranges::all_of(f.levels, [](const PrimariesLevels& l) {
        return all_within({{l.in_min, 0, 1}, {l.in_max, 0, 1}, {l.out_min, 0, 1}, {l.out_max, 0, 1}});
    });
    if (const auto* uniform = std::get_if<primaries_gamma::Uniform>(&f.gamma)) {
        ok = ok && within(uniform->value, 0.1, 10);
    } else if (const auto* per = std::get_if<primaries_gamma::PerChannel>(&f.gamma)) {
        ok = ok && all_within({{per->red, 0.1, 10}, {per->green, 0.1, 10}, {per->blue, 0.1, 10}});
    }
    ok = ok && std::ranges::all_of(f.offsets, [](double v) { return within(v, -1, 1); });
    if (!ok) return fail(with(context, " has invalid Primaries parameters"));
    return {};
}

Check check_kind(const vf::HslSecondary& f, std::uint32_t, std::string_view context) {
    return statics({{f.hue_center, 0, 360},
                    {f.hue_range, 0, 360},
                    {f.hue_feather, 0, 360},
                    {f.saturation_center, 0, 100},
                    {f.saturation_range, 0, 100},
                    {f.saturation_feather, 0, 100},
                    {f.lightness_center, 0, 100},
                    {f.lightness_range, 0, 100},
                    {f.lightness_feather, 0, 100},
                    {f.denoise, 0, 100},
                    {f.blur, 0, 100},
                    {f.hue_shift, -180, 180},
                    {f.saturation_adjustment, -100, 100},
                    {f.lightness_adjustment, -100, 100}},
                   context, " has invalid HSL Secondary parameters");
}

Check check_kind(const vf::Vignette& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.amount, -1, 1},
                              {f.midpoint, 0.05, 1},
                              {f.roundness, 0, 1},
                              {f.feather, 0, 1}},
                             length, context, " has invalid Vignette parameters");
}

Check check_kind(const vf::Tint& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.amount, 0, 1}}, length, context,
                             " has an invalid Tint amount");
}

Check check_kind(const vf::ChannelMixer& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.red_red, -200, 200},
                              {f.red_green, -200, 200},
                              {f.red_blue, -200, 200}},
                             length, context,
                             " Channel Mixer contribution must be within -200..=200");
}

Check check_kind(const vf::CineonConverter& f, std::uint32_t length, std::string_view context) {
    if (f.conversion_type > 2) {
        return fail(with(context, " Cineon conversion type must be 0, 1, or 2"));
    }
    constexpr double kBelowOne = 0.9999999999999998;
    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    if (auto checked = animated_in_order(
            {{f.ten_bit_black_point, 0, 1022},
             {f.internal_black_point, 0, kBelowOne},
             {f.ten_bit_white_point, 1, 1023},
             {f.internal_white_point, kSmallestNormal, 1},
             {f.gamma, 0.01, 100},
             {f.highlight_rolloff, 0, 100}},
            length, context, " has invalid Cineon Converter parameters");
        !checked) {
        return checked;
    }
    if (auto checked = validate_strictly_ordered_automation(f.ten_bit_black_point, f.ten_bit_white_point,
                                                            length, with(context, " Cineon 10-bit points"));
        !checked) {
        return checked;
    }
    return validate_strictly_ordered_automation(f.internal_black_point, f.internal_white_point, length,
                                                with(context, " Cineon internal points"));
}

Check check_kind(const vf::Timecode& f, std::uint32_t, std::string_view context) {
    if (f.format > 3) return fail(with(context, " Timecode format must be within 0..=3"));
    if (f.position > 8) return fail(with(context, " Timecode position must be within 0..=8"));
    if (f.fps_num == 0 || f.fps_den == 0) {
        return fail(with(context, " Timecode frame rate must be positive"));
    }
    const std::uint64_t nominal =
        (std::uint64_t{f.fps_num} + std::uint64_t{f.fps_den} / 2) / f.fps_den;
    if (nominal < 1 || nominal > 240) {
        return fail(with(context, " Timecode nominal frame rate must be within 1..=240"));
    }
    return {};
}

Check check_kind(const vf::LensFlare& f, std::uint32_t length, std::string_view context) {
    if (f.lens_type > 2) return fail(with(context, " Lens Flare lens type must be within 0..=2"));
    return animated_in_order({{f.center_x, 0, 1},
                              {f.center_y, 0, 1},
                              {f.brightness, 0, 300}},
                             length, context, " has invalid Lens Flare parameters");
}

Check check_kind(const vf::FourColorGradient& f, std::uint32_t length, std::string_view context) {
    if (f.blending_mode > 22) {
        return fail(with(context, " Four Color Gradient blend mode must be within 0..=22"));
    }
    const auto one = [&](const Animated<double>& parameter, double low, double high) {
        return animated_in_order({{parameter, low, high}}, length, context,
                                 " has a Four Color Gradient value outside " +
                                     bounds_text(low, high));
    };
    for (const FourColorGradientPointSpec& point : f.points) {
        if (auto checked = one(point.x, 0, 1); !checked) return checked;
        if (auto checked = one(point.y, 0, 1); !checked) return checked;
        if (auto checked = curves_in_order({{point.red_automation, 0, 255},
                                            {point.green_automation, 0, 255},
                                            {point.blue_automation, 0, 255}},
                                           length, context);
            !checked) {
            return checked;
        }
    }
    if (auto checked = one(f.blend, 0, 100); !checked) return checked;
    if (auto checked = one(f.jitter, 0, 100); !checked) return checked;
    return one(f.opacity, 0, 100);
}

Check check_kind(const vf::UltraKey&, std::uint32_t, std::string_view) {
    // Dispatched separately: the Ultra Key check takes the whole filter.
    return {};
}

Check check_kind(const vf::WarpStabilizer& f, std::uint32_t length, std::string_view context) {
    return validate_warp_stabilizer_filter(f.table, length, context);
}

Check check_kind(const vf::FilmGrain& f, std::uint32_t, std::string_view context) {
    return statics({{f.amount, 0, 1}}, context, " grain amount must be within 0..=1");
}

Check check_kind(const vf::Glow& f, std::uint32_t, std::string_view context) {
    return statics({{f.amount, 0, 2}, {f.radius, 0, 200}, {f.threshold, 0, 1}}, context,
                   " glow controls are out of range");
}

Check check_kind(const vf::GaussianBlur& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.sigma, 0, 1024}}, length, context,
                             " sigma must be within 0..=1024");
}

Check check_kind(const vf::Sharpen& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.amount, 0, 5}}, length, context,
                             " amount must be within 0..=5");
}

Check check_kind(const vf::Median& f, std::uint32_t, std::string_view context) {
    if (f.radius < 1 || f.radius > 127) return fail(with(context, " radius must be within 1..=127"));
    return {};
}

Check check_kind(const vf::ColorKey& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.tolerance, 0, 100},
                              {f.edge_thin, -1, 1},
                              {f.edge_feather, 0, 10}},
                             length, context, " has invalid Color Key parameters");
}

Check check_kind(const vf::LightingEffects& f, std::uint32_t length, std::string_view context) {
    if (f.light_type > 2) {
        return fail(with(context, " Lighting Effects light type must be 0, 1, or 2"));
    }
    return animated_in_order({{f.center_x, 0, 1},
                              {f.center_y, 0, 1},
                              {f.intensity, 0, 100},
                              {f.angle, 0, 360},
                              {f.distance, 0, 1},
                              {f.ambient_level, 0, 100}},
                             length, context, " has invalid Lighting Effects parameters");
}

Check check_kind(const vf::DropShadow& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.direction, 0, 360},
                              {f.distance, 0, 200},
                              {f.softness, 0, 100},
                              {f.opacity, 0, 100}},
                             length, context, " has invalid Drop Shadow parameters");
}

Check check_kind(const vf::Magnify& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.center_x, 0, 1},
                              {f.center_y, 0, 1},
                              {f.magnification, 1, 10},
                              {f.size, 1, 1000},
                              {f.feather, 0, 50}},
                             length, context, " has invalid Magnify parameters");
}

Check check_kind(const vf::Mirror& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.angle, 0, 360}}, length, context,
                             " has an invalid Mirror angle");
}

Check check_kind(const vf::Wave& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.amplitude, 0, 200},
                              {f.frequency, 0.1, 50}},
                             length, context, " has invalid Wave parameters");
}

Check check_kind(const vf::CornerPin& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.upper_left_x, -1, 2},
                              {f.upper_left_y, -1, 2},
                              {f.upper_right_x, -1, 2},
                              {f.upper_right_y, -1, 2},
                              {f.lower_left_x, -1, 2},
                              {f.lower_left_y, -1, 2},
                              {f.lower_right_x, -1, 2},
                              {f.lower_right_y, -1, 2}},
                             length, context, " has invalid Corner Pin parameters");
}

Check check_kind(const vf::Basic3d& f, std::uint32_t length, std::string_view context) {
    return animated_in_order({{f.tilt, -360000, 360000},
                              {f.swivel, -360000, 360000},
                              {f.distance, 0, 10000}},
                             length, context, " has invalid Basic 3D parameters");
}

Check check_kind(const vf::TrackMatteKey& f, std::uint32_t, std::string_view context) {
    const auto* resolved = std::get_if<track_matte_source::Timeline>(&f.source);
    if (resolved == nullptr) return fail(with(context, " has an unresolved matte track reference"));
    if (f.timeline_offset > kMltAbiMax || f.clock_origin > kMltAbiMax) {
        return fail(with(context, " matte timing exceeds the MLT ABI"));
    }
    if (auto duration = resolved->timeline->validate(); !duration) {
        return std::unexpected(std::move(duration).error());
    }
    return {};
}

Check check_kind(const vf::ColorPass& f, std::uint32_t, std::string_view context) {
    return statics({{f.target_hue, 0, 360}, {f.tolerance, 0, 100}}, context,
                   " has invalid Color Pass parameters");
}

Check check_kind(const vf::FindEdges& f, std::uint32_t, std::string_view context) {
    return statics({{f.blend, 0, 1}}, context, " blend must be within 0..=1");
}

Check check_kind(const vf::Posterize& f, std::uint32_t, std::string_view context) {
    if (f.levels < 2 || f.levels > 256) return fail(with(context, " levels must be within 2..=256"));
    return {};
}

Check check_kind(const vf::PosterizeTime& f, std::uint32_t, std::string_view context) {
    return statics({{f.frame_rate, 1, 240}}, context, " frame rate must be within 1..=240");
}

Check check_kind(const vf::BlockDissolve& f, std::uint32_t length, std::string_view context) {
    if (f.block_width.value < 1 || f.block_width.value > 32768 || f.block_height.value < 1 ||
        f.block_height.value > 32768 || !within(f.completion.value, 0, 100)) {
        return fail(with(context, " has invalid Block Dissolve parameters"));
    }
    return curves_in_order({{f.block_width, 1, 32768},
                            {f.block_height, 1, 32768},
                            {f.completion, 0, 100}},
                           length, context);
}

Check check_kind(const vf::Levels& f, std::uint32_t length, std::string_view context) {
    if (auto checked = statics({{f.input_black.value, 0, 255},
                                {f.input_white.value, 0, 255},
                                {f.output_black.value, 0, 255},
                                {f.output_white.value, 0, 255},
                                {f.gamma.value, 0.1, 10}},
                               context, " has invalid Levels parameters");
        !checked) {
        return checked;
    }
    const auto present_within = [](const std::optional<double>& value, double low, double high) {
        return !value || within(*value, low, high);
    };
    const bool overrides_ok = std::ranges::all_of(f.channels, [&](const LevelsChannelOverride& c) {
        return present_within(c.input_black, 0, 255) && present_within(c.input_white, 0, 255) &&
               present_within(c.output_black, 0, 255) && present_within(c.output_white, 0, 255) &&
               present_within(c.gamma, 0.1, 10);
    });
    if (!overrides_ok) return fail(with(context, " has invalid Levels channel overrides"));
    return curves_in_order({{f.input_black, 0, 255},
                            {f.input_white, 0, 255},
                            {f.gamma, 0.1, 10},
                            {f.output_black, 0, 255},
                            {f.output_white, 0, 255}},
                           length, context);
}

Check check_kind(const vf::Mosaic& f, std::uint32_t length, std::string_view context) {
    if (f.horizontal_blocks.value < 1 || f.horizontal_blocks.value > 1920 || f.vertical_blocks.value < 1 ||
        f.vertical_blocks.value > 1920) {
        return fail(with(context, " has invalid Mosaic dimensions"));
    }
    return curves_in_order({{f.horizontal_blocks, 1, 1920},
                            {f.vertical_blocks, 1, 1920}},
                           length, context);
}

}  // namespace

std::expected<void, MltError> validate_video_filter(const VideoFilterSpec& filter,
                                                    std::uint32_t length,
                                                    std::string_view context) {
    if (filter.is<vf::UltraKey>()) return validate_ultra_key_filter(filter, length, context);
    return std::visit([&](const auto& kind) { return check_kind(kind, length, context); },
                      filter.kind);
}

std::expected<void, MltError> validate_ultra_key_filter(const VideoFilterSpec& filter,
                                                        std::uint32_t length,
                                                        std::string_view context) {
    const auto* ultra_key = filter.as<vf::UltraKey>();
    if (ultra_key == nullptr) {
        std::fputs("Ultra Key validation requires its matching filter\n", stderr);
        std::abort();
    }
    const UltraKeySpec& spec = ultra_key->spec;
    if (spec.output > 2 || spec.setting > 3) {
        return fail(with(context, " Ultra Key output or setting is outside the service contract"));
    }
    struct Control {
        const char* name;
        const UltraKeyControl& control;
        double low;
        double high;
    };
    const Control controls[] = {
        {"transparency", spec.transparency, 0, 100}, {"highlight", spec.highlight, 0, 100},
        {"shadow", spec.shadow, 0, 100},             {"tolerance", spec.tolerance, 0, 100},
        {"pedestal", spec.pedestal, 0, 100},         {"choke", spec.choke, 0, 100},
        {"soften", spec.soften, 0, 100},             {"contrast", spec.contrast, 0, 100},
        {"midpoint", spec.midpoint, 0, 100},         {"desaturate", spec.desaturate, 0, 50},
        {"spill_range", spec.spill_range, 0, 100},   {"spill", spec.spill, 0, 100},
        {"luma", spec.luma, 0, 100},                 {"saturation", spec.saturation, 0, 200},
        {"hue", spec.hue, -180, 180},                {"luminance", spec.luminance, 0, 200},
    };
    for (const Control& c : controls) {
        const std::string label = with(context, " Ultra Key ") + c.name;
        if (!within(c.control.value, c.low, c.high)) {
            return fail(label + " must be within " + bounds_text(c.low, c.high));
        }
        if (auto checked =
                validate_automation_curve(c.control.automation, length, label, c.low, c.high);
            !checked) {
            return checked;
        }
    }
    return {};
}

}  // namespace tavik::mlt::timeline
