#include "support/timeline_spec_dump.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "utils/json/json_error.hpp"

namespace tavik::test {
namespace {

using namespace mlt::timeline;
namespace vf = mlt::timeline::video_filter;
namespace af = mlt::timeline::audio_filter;
namespace cs = mlt::timeline::clip_source;

std::string num(double v) { return tavik::json::display_float(v); }

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string curve_text(const AutomationCurve& c) {
    std::string out = "[";
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(c.points[i].frame) + ":" + num(c.points[i].value) + "/" +
               std::to_string(c.points[i].interpolation);
    }
    return out + "]";
}

std::string values_text(const VideoTransformValues& v) {
    std::string out = "(";
    const auto a = v.as_array();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ", ";
        out += num(a[i]);
    }
    return out + ")";
}

class Dumper {
public:
    std::string text;

    void line(const std::string& path, const std::string& value) { text += path + " = " + value + "\n"; }

    // Leaves.
    void put(const std::string& p, double v) { line(p, num(v)); }
    void put(const std::string& p, bool v) { line(p, v ? "true" : "false"); }
    void put(const std::string& p, std::uint8_t v) { line(p, std::to_string(v)); }
    void put(const std::string& p, std::uint16_t v) { line(p, std::to_string(v)); }
    void put(const std::string& p, std::uint32_t v) { line(p, std::to_string(v)); }
    void put(const std::string& p, std::uint64_t v) { line(p, std::to_string(v)); }
    void put(const std::string& p, std::int32_t v) { line(p, std::to_string(v)); }
    void put(const std::string& p, const std::string& v) { line(p, quote_text(v)); }
    void put(const std::string& p, const std::filesystem::path& v) { line(p, quote_text(v.string())); }
    void put(const std::string& p, const AutomationCurve& c) { line(p, curve_text(c)); }
    void put(const std::string& p, const RgbColor& c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red, c.green, c.blue);
        line(p, buf);
    }
    void put(const std::string& p, const VideoTransformPoint& pt) {
        line(p, "f" + std::to_string(pt.frame) + " " + values_text(pt));
    }
    void put(const std::string& p, TrackKind k) {
        static constexpr const char* names[] = {"AudioVideo", "VideoOnly", "AudioOnly"};
        line(p, names[static_cast<int>(k)]);
    }
    void put(const std::string& p, TransitionAudioMode m) {
        static constexpr const char* names[] = {"LinearMix", "EqualPowerMix", "ExponentialCrossfade"};
        line(p, names[static_cast<int>(m)]);
    }
    void put(const std::string& p, DisplayColorSpace s) { line(p, std::string(to_string(s))); }

    template <class T>
    void put(const std::string& p, const std::optional<T>& v) {
        if (v) put(p, *v);
    }
    // An animated parameter keeps the two lines it had as two members, so
    // the golden dumps stay as they are.
    template <class T>
    void put(const std::string& p, const Animated<T>& v) {
        put(p, v.value);
        put(p + "_automation", v.curve);
    }
    template <class T>
    void put(const std::string& p, const std::vector<T>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) put(p + "[" + std::to_string(i) + "]", v[i]);
    }
    // Tables of plain numbers (curve lookup tables) on one line.
    void put(const std::string& p, const std::vector<double>& v) {
        if (v.empty()) return;
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + num(v[i]);
        line(p, out + "]");
    }
    template <class T, std::size_t N>
    void put(const std::string& p, const std::array<T, N>& v) {
        for (std::size_t i = 0; i < N; ++i) put(p + "[" + std::to_string(i) + "]", v[i]);
    }
    template <class T>
    void put(const std::string& p, const Boxed<T>& v) {
        put(p, *v);
    }

    // Records.
    void put(const std::string& p, const SequenceProfile& s);
    void put(const std::string& p, const TimelineSpec& s);
    void put(const std::string& p, const TrackSpec& s);
    void put(const std::string& p, const TrackTransitionSpec& s);
    void put(const std::string& p, const ClipSpec& s);
    void put(const std::string& p, const ClipSource& s);
    void put(const std::string& p, const InputColorSpec& s);
    void put(const std::string& p, const CropSpec& s);
    void put(const std::string& p, const VideoTransformSpec& s);
    void put(const std::string& p, const VideoMaskFrameSpec& s);
    void put(const std::string& p, const VideoMaskSpec& s);
    void put(const std::string& p, const ColorMaskSpec& s);
    void put(const std::string& p, const AudioFadeSpec& s);
    void put(const std::string& p, const AudioFilterSpec& s);
    void put(const std::string& p, const VideoFilterSpec& s);
    void put(const std::string& p, const WarpStabilizerTable& t);
    void put(const std::string& p, const PrimariesLevels& s);
    void put(const std::string& p, const PrimariesGamma& s);
    void put(const std::string& p, const LevelsChannelOverride& s);
    void put(const std::string& p, const FourColorGradientPointSpec& s);
    void put(const std::string& p, const UltraKeyControl& s);
    void put(const std::string& p, const UltraKeySpec& s);
    void put(const std::string& p, const TrackMatteSource& s);
};

#define D(field) put(p + "." #field, s.field)

void Dumper::put(const std::string& p, const SequenceProfile& s) {
    D(width); D(height); D(frame_rate_num); D(frame_rate_den); D(sample_aspect_num); D(sample_aspect_den);
    D(display_aspect_num); D(display_aspect_den); D(colorspace); D(display_color_space); D(progressive);
    D(top_field_first); D(output_linear);
}

void Dumper::put(const std::string& p, const TimelineSpec& s) {
    D(tracks); D(explicit_duration); D(profile); D(master_volume); D(audio_sample_rate);
}

void Dumper::put(const std::string& p, const TrackSpec& s) {
    D(kind); D(clips); D(transitions); D(gain); D(pan); D(gain_curve); D(pan_curve);
}

void Dumper::put(const std::string& p, const TrackTransitionSpec& s) {
    D(edge); D(duration); D(video_kind); D(audio_mode);
}

void Dumper::put(const std::string& p, const ClipSpec& s) {
    D(source); D(timeline_start); D(source_in); D(duration); D(playback_rate); D(speed_curve);
    D(source_frame_offset); D(input_color); D(crop); D(transform); D(opacity); D(opacity_curve); D(audio_gain);
    D(gain_curve); D(audio_fades); D(audio_filters); D(video_filters); D(color_mask);
}

void Dumper::put(const std::string& base, const ClipSource& source) {
    std::visit(
        [&](const auto& s) {
            using K = std::decay_t<decltype(s)>;
            const auto kind = [&](const char* name) { line(base, name); return base + "." + name; };
            if constexpr (std::is_same_v<K, cs::MediaFile>) {
                const auto p = kind("MediaFile"); D(path);
            } else if constexpr (std::is_same_v<K, cs::StillImage>) {
                const auto p = kind("StillImage"); D(path);
            } else if constexpr (std::is_same_v<K, cs::OrientedMedia>) {
                const auto p = kind("OrientedMedia");
                D(path); D(source_width); D(source_height); D(rotation_degrees); D(flip_horizontal);
            } else if constexpr (std::is_same_v<K, cs::Color>) {
                const auto p = kind("Color"); D(color);
            } else if constexpr (std::is_same_v<K, cs::RgbaStill>) {
                const auto p = kind("RgbaStill"); D(path);
            } else if constexpr (std::is_same_v<K, cs::RgbaAnimated>) {
                const auto p = kind("RgbaAnimated"); D(path);
            } else if constexpr (std::is_same_v<K, cs::HostFrames>) {
                const auto p = kind("HostFrames"); D(request); D(width); D(height);
            } else if constexpr (std::is_same_v<K, cs::Nested>) {
                const auto p = kind("Nested"); D(timeline);
            } else {
                kind("Adjustment");
            }
        },
        source.kind);
}

void Dumper::put(const std::string& p, const InputColorSpec& s) {
    D(tone_map); D(source_primaries); D(source_transfer); D(source_peak_nits); D(force); D(full_range);
}

void Dumper::put(const std::string& p, const CropSpec& s) {
    D(source_width); D(source_height); D(left); D(right); D(top); D(bottom);
}

void Dumper::put(const std::string& p, const VideoTransformSpec& s) {
    line(p + ".values", values_text(s));
    D(source_width); D(source_height); D(blend_mode); D(mask_frames); D(points);
}

void Dumper::put(const std::string& p, const VideoMaskFrameSpec& s) { D(frame); D(masks); }

void Dumper::put(const std::string& p, const VideoMaskSpec& s) {
    std::visit(
        [&](const auto& shape) {
            using K = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<K, MaskEllipse>) {
                line(p + ".shape", "ellipse (" + num(shape.center_x) + ", " + num(shape.center_y) + ", " +
                                       num(shape.radius_x) + ", " + num(shape.radius_y) + ")");
            } else if constexpr (std::is_same_v<K, MaskRectangle>) {
                line(p + ".shape", "rectangle (" + num(shape.x) + ", " + num(shape.y) + ", " + num(shape.width) +
                                       ", " + num(shape.height) + ")");
            } else {
                std::string pts;
                for (const auto& pt : shape.points) pts += (pts.empty() ? "" : " ") + num(pt.x) + "," + num(pt.y);
                line(p + ".shape", "polygon " + std::to_string(shape.points.size()) + " [" + pts + "]");
            }
        },
        s.shape);
    D(opacity); D(feather); D(expansion); D(mode); D(inverted);
}

void Dumper::put(const std::string& p, const ColorMaskSpec& s) {
    D(reference_width); D(reference_height); D(frames); D(graded_filter_count);
}

void Dumper::put(const std::string& p, const AudioFadeSpec& s) { D(duration); D(curve); D(edge); }

void Dumper::put(const std::string& base, const AudioFilterSpec& filter) {
    std::visit(
        [&](const auto& s) {
            using K = std::decay_t<decltype(s)>;
            const auto kind = [&](const char* name) { line(base, name); return base + "." + name; };
            if constexpr (std::is_same_v<K, af::ParametricEq>) {
                const auto p = kind("ParametricEq"); D(frequency); D(q); D(gain);
            } else if constexpr (std::is_same_v<K, af::Compressor>) {
                const auto p = kind("Compressor"); D(threshold); D(ratio); D(attack); D(release);
            } else if constexpr (std::is_same_v<K, af::Limiter>) {
                const auto p = kind("Limiter"); D(ceiling); D(release);
            } else if constexpr (std::is_same_v<K, af::Reverb>) {
                const auto p = kind("Reverb"); D(in_gain); D(out_gain); D(delay_ms); D(decay);
            } else if constexpr (std::is_same_v<K, af::DeNoise>) {
                const auto p = kind("DeNoise"); D(strength);
            } else if constexpr (std::is_same_v<K, af::DeEsser>) {
                const auto p = kind("DeEsser"); D(frequency); D(q); D(reduction); D(threshold);
            } else {
                const auto p = kind("Gate"); D(threshold); D(range); D(attack); D(release);
            }
        },
        filter);
}

void Dumper::put(const std::string& p, const WarpStabilizerTable& s) {
    D(start); D(frame_count);
    line(p + ".bytes", std::to_string(s.bytes ? s.bytes->size() : 0));
}

void Dumper::put(const std::string& p, const PrimariesLevels& s) { D(in_min); D(in_max); D(out_min); D(out_max); }

void Dumper::put(const std::string& p, const PrimariesGamma& g) {
    std::visit(
        [&](const auto& s) {
            using K = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<K, primaries_gamma::Neutral>) {
                line(p, "Neutral");
            } else if constexpr (std::is_same_v<K, primaries_gamma::Uniform>) {
                line(p, "Uniform " + num(s.value));
            } else {
                line(p, "PerChannel " + num(s.red) + " " + num(s.green) + " " + num(s.blue));
            }
        },
        g);
}

void Dumper::put(const std::string& p, const LevelsChannelOverride& s) {
    D(input_black); D(input_white); D(gamma); D(output_black); D(output_white);
}

void Dumper::put(const std::string& p, const FourColorGradientPointSpec& s) {
    D(x); D(y); D(color); D(red_automation); D(green_automation); D(blue_automation);
}

void Dumper::put(const std::string& p, const UltraKeyControl& s) { D(value); D(automation); }

void Dumper::put(const std::string& p, const UltraKeySpec& s) {
    D(output); D(setting); D(key); D(transparency); D(highlight); D(shadow); D(tolerance); D(pedestal); D(choke);
    D(soften); D(contrast); D(midpoint); D(desaturate); D(spill_range); D(spill); D(luma); D(saturation); D(hue);
    D(luminance);
}

void Dumper::put(const std::string& p, const TrackMatteSource& source) {
    if (const auto* t = std::get_if<track_matte_source::Track>(&source)) {
        line(p, "Track " + std::to_string(t->track_index));
    } else {
        line(p, "Timeline");
        put(p + ".timeline", *std::get<track_matte_source::Timeline>(source).timeline);
    }
}

void Dumper::put(const std::string& base, const VideoFilterSpec& filter) {
    std::visit(
        [&](const auto& s) {
            using K = std::decay_t<decltype(s)>;
            const auto kind = [&](const char* name) { line(base, name); return base + "." + name; };
            if constexpr (std::is_same_v<K, vf::Ranged>) {
                const auto p = kind("Ranged"); D(start); D(duration); D(filter);
            } else if constexpr (std::is_same_v<K, vf::InputLut1d>) {
                const auto p = kind("InputLut1d"); D(path);
            } else if constexpr (std::is_same_v<K, vf::InputLut3d>) {
                const auto p = kind("InputLut3d"); D(path);
            } else if constexpr (std::is_same_v<K, vf::RgbCurves>) {
                const auto p = kind("RgbCurves"); D(master); D(red); D(green); D(blue);
            } else if constexpr (std::is_same_v<K, vf::HueSaturationCurves>) {
                const auto p = kind("HueSaturationCurves");
                D(hue_vs_sat); D(hue_vs_hue); D(hue_vs_luma); D(luma_vs_sat); D(sat_vs_sat);
            } else if constexpr (std::is_same_v<K, vf::BasicColor>) {
                const auto p = kind("BasicColor");
                D(brightness); D(contrast); D(saturation); D(temperature); D(tint); D(exposure);
            } else if constexpr (std::is_same_v<K, vf::Tone>) {
                const auto p = kind("Tone");
                D(highlights); D(shadows); D(whites); D(blacks);
            } else if constexpr (std::is_same_v<K, vf::CreativeAdjustments>) {
                const auto p = kind("CreativeAdjustments");
                D(faded_film); D(sharpen); D(vibrance); D(saturation); D(shadow_hue); D(shadow_saturation);
                D(highlight_hue); D(highlight_saturation);
            } else if constexpr (std::is_same_v<K, vf::ColorWheels>) {
                const auto p = kind("ColorWheels");
                D(shadow_hue); D(midtone_hue); D(highlight_hue); D(shadow_saturation); D(midtone_saturation);
                D(highlight_saturation); D(shadow_brightness); D(midtone_brightness); D(highlight_brightness);
            } else if constexpr (std::is_same_v<K, vf::Primaries>) {
                const auto p = kind("Primaries"); D(levels); D(gamma); D(offsets);
            } else if constexpr (std::is_same_v<K, vf::HslSecondary>) {
                const auto p = kind("HslSecondary");
                D(hue_center); D(hue_range); D(hue_feather); D(saturation_center); D(saturation_range);
                D(saturation_feather); D(lightness_center); D(lightness_range); D(lightness_feather); D(denoise);
                D(blur); D(hue_shift); D(saturation_adjustment); D(lightness_adjustment);
            } else if constexpr (std::is_same_v<K, vf::Vignette>) {
                const auto p = kind("Vignette");
                D(amount); D(midpoint); D(roundness); D(feather);
            } else if constexpr (std::is_same_v<K, vf::Tint>) {
                const auto p = kind("Tint"); D(amount); D(black); D(white);
            } else if constexpr (std::is_same_v<K, vf::ChannelMixer>) {
                const auto p = kind("ChannelMixer");
                D(red_red); D(red_green); D(red_blue);
            } else if constexpr (std::is_same_v<K, vf::CineonConverter>) {
                const auto p = kind("CineonConverter");
                D(conversion_type); D(ten_bit_black_point); D(internal_black_point); D(ten_bit_white_point);
                D(internal_white_point); D(gamma); D(highlight_rolloff);
            } else if constexpr (std::is_same_v<K, vf::Timecode>) {
                const auto p = kind("Timecode"); D(format); D(position); D(fps_num); D(fps_den); D(frame_offset);
            } else if constexpr (std::is_same_v<K, vf::LensFlare>) {
                const auto p = kind("LensFlare");
                D(center_x); D(center_y); D(brightness); D(lens_type);
            } else if constexpr (std::is_same_v<K, vf::FourColorGradient>) {
                const auto p = kind("FourColorGradient");
                D(points); D(blend); D(jitter); D(opacity); D(blending_mode);
            } else if constexpr (std::is_same_v<K, vf::UltraKey>) {
                const auto p = kind("UltraKey"); D(spec);
            } else if constexpr (std::is_same_v<K, vf::WarpStabilizer>) {
                const auto p = kind("WarpStabilizer"); D(table);
            } else if constexpr (std::is_same_v<K, vf::FilmGrain>) {
                const auto p = kind("FilmGrain"); D(amount);
            } else if constexpr (std::is_same_v<K, vf::Glow>) {
                const auto p = kind("Glow"); D(amount); D(radius); D(threshold);
            } else if constexpr (std::is_same_v<K, vf::GaussianBlur>) {
                const auto p = kind("GaussianBlur"); D(sigma);
            } else if constexpr (std::is_same_v<K, vf::Sharpen>) {
                const auto p = kind("Sharpen"); D(amount);
            } else if constexpr (std::is_same_v<K, vf::Median>) {
                const auto p = kind("Median"); D(radius);
            } else if constexpr (std::is_same_v<K, vf::ColorKey>) {
                const auto p = kind("ColorKey");
                D(tolerance); D(edge_thin); D(edge_feather); D(key);
            } else if constexpr (std::is_same_v<K, vf::LightingEffects>) {
                const auto p = kind("LightingEffects");
                D(center_x); D(center_y); D(intensity); D(angle); D(distance); D(ambient_level); D(light_type);
                D(color); D(ambient);
            } else if constexpr (std::is_same_v<K, vf::DropShadow>) {
                const auto p = kind("DropShadow");
                D(direction); D(distance); D(softness); D(opacity); D(shadow_only); D(color);
            } else if constexpr (std::is_same_v<K, vf::Magnify>) {
                const auto p = kind("Magnify");
                D(center_x); D(center_y); D(magnification); D(size); D(feather); D(shape);
            } else if constexpr (std::is_same_v<K, vf::Mirror>) {
                const auto p = kind("Mirror"); D(angle);
            } else if constexpr (std::is_same_v<K, vf::Wave>) {
                const auto p = kind("Wave"); D(amplitude); D(frequency);
            } else if constexpr (std::is_same_v<K, vf::CornerPin>) {
                const auto p = kind("CornerPin");
                D(upper_left_x); D(upper_left_y); D(upper_right_x); D(upper_right_y); D(lower_left_x);
                D(lower_left_y); D(lower_right_x); D(lower_right_y); D(edge_repeat);
            } else if constexpr (std::is_same_v<K, vf::Basic3d>) {
                const auto p = kind("Basic3d");
                D(tilt); D(swivel); D(distance); D(specular_highlight);
            } else if constexpr (std::is_same_v<K, vf::TrackMatteKey>) {
                const auto p = kind("TrackMatteKey"); D(source); D(timeline_offset); D(clock_origin); D(mode); D(reverse);
            } else if constexpr (std::is_same_v<K, vf::ColorPass>) {
                const auto p = kind("ColorPass"); D(target_hue); D(tolerance);
            } else if constexpr (std::is_same_v<K, vf::FindEdges>) {
                const auto p = kind("FindEdges"); D(blend);
            } else if constexpr (std::is_same_v<K, vf::Posterize>) {
                const auto p = kind("Posterize"); D(levels);
            } else if constexpr (std::is_same_v<K, vf::PosterizeTime>) {
                const auto p = kind("PosterizeTime"); D(frame_rate);
            } else if constexpr (std::is_same_v<K, vf::BlockDissolve>) {
                const auto p = kind("BlockDissolve");
                D(block_width); D(block_height); D(completion);
            } else if constexpr (std::is_same_v<K, vf::Levels>) {
                const auto p = kind("Levels");
                D(input_black); D(input_white); D(gamma); D(output_black); D(output_white); D(channels);
            } else {
                static_assert(std::is_same_v<K, vf::Mosaic>, "every filter kind is dumped");
                const auto p = kind("Mosaic");
                D(horizontal_blocks); D(vertical_blocks); D(sharp_colors);
            }
        },
        filter.kind);
}

#undef D

}  // namespace

std::string dump_timeline_spec(const TimelineSpec& spec) {
    Dumper d;
    d.put("timeline", spec);
    return std::move(d.text);
}

std::string dump_clip_spec(const ClipSpec& clip) {
    Dumper d;
    d.put("clip", clip);
    return std::move(d.text);
}

std::string dump_video_filter(const VideoFilterSpec& filter) {
    Dumper d;
    d.put("filter", filter);
    return std::move(d.text);
}

}  // namespace tavik::test
