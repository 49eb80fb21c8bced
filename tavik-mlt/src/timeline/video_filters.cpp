#include "tavik-mlt/src/timeline/video_filters.hpp"

#include <cstdio>
#include <cstdlib>

#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/src/timeline/filter_stacks.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

namespace vf = video_filter;

namespace {

[[noreturn]] void internal_error(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

std::expected<std::int32_t, MltError> as_int(std::uint32_t value) {
    if (value > kMltAbiMax) return invalid_timeline(kFramePositionError);
    return static_cast<std::int32_t>(value);
}

FilterRequest request(std::string service, std::string label, std::uint32_t start,
                      std::uint32_t length) {
    FilterRequest r;
    r.service = std::move(service);
    r.label = std::move(label);
    r.start = start;
    r.length = length;
    return r;
}

int flag(bool value) { return value ? 1 : 0; }

void colour(FilterRequest& r, const std::string& prefix, const RgbColor& c) {
    r.integers.emplace_back(prefix + "_r", c.red);
    r.integers.emplace_back(prefix + "_g", c.green);
    r.integers.emplace_back(prefix + "_b", c.blue);
}

// Builds the request of one kind, or fails; the caller attaches it.
using Built = std::expected<FilterRequest, MltError>;

Built build_lut(const std::filesystem::path& path, std::uint32_t start, std::uint32_t length) {
    const std::string& bytes = path.native();
    if (utils::lossy_utf8(bytes) != bytes) {
        return invalid_timeline("Input LUT path is not valid UTF-8: " + utils::lossy_utf8(bytes));
    }
    FilterRequest r = request("tavik.lut", "Input LUT " + bytes, start, length);
    r.texts.emplace_back("path", bytes);
    return r;
}
Built build(const vf::InputLut1d& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    return build_lut(f.path, s, l);
}
Built build(const vf::InputLut3d& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    return build_lut(f.path, s, l);
}

Built build(const vf::RgbCurves& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.rgb_curves", "RGB Curves", s, l);
    r.texts = {{"master", curve_lut_values_property(f.master)},
               {"red", curve_lut_values_property(f.red)},
               {"green", curve_lut_values_property(f.green)},
               {"blue", curve_lut_values_property(f.blue)}};
    return r;
}

Built build(const vf::HueSaturationCurves& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.hue_sat_curves", "Hue/Saturation Curves", s, l);
    r.texts = {{"hue_vs_sat", curve_lut_values_property(f.hue_vs_sat)},
               {"hue_vs_hue", curve_lut_values_property(f.hue_vs_hue)},
               {"hue_vs_luma", curve_lut_values_property(f.hue_vs_luma)},
               {"luma_vs_sat", curve_lut_values_property(f.luma_vs_sat)},
               {"sat_vs_sat", curve_lut_values_property(f.sat_vs_sat)}};
    return r;
}

Built build(const vf::Levels& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.levels",
                              "Levels " + decimal_text(f.input_black.value) + "/" +
                                  decimal_text(f.input_white.value) + "/" + decimal_text(f.gamma.value) + "/" +
                                  decimal_text(f.output_black.value) + "/" + decimal_text(f.output_white.value),
                              s, l);
    r.texts = {{"input_black", decimal_text(f.input_black.value)},
               {"input_white", decimal_text(f.input_white.value)},
               {"gamma", decimal_text(f.gamma.value)},
               {"output_black", decimal_text(f.output_black.value)},
               {"output_white", decimal_text(f.output_white.value)}};
    const char* channels[] = {"red", "green", "blue"};
    for (std::size_t i = 0; i < 3; ++i) {
        const LevelsChannelOverride& o = f.channels[i];
        const std::pair<const char*, const std::optional<double>*> values[] = {
            {"input_black", &o.input_black},
            {"input_white", &o.input_white},
            {"gamma", &o.gamma},
            {"output_black", &o.output_black},
            {"output_white", &o.output_white}};
        for (const auto& [name, value] : values) {
            if (*value) r.texts.emplace_back(std::string(channels[i]) + "_" + name, decimal_text(**value));
        }
    }
    const std::pair<const char*, const OptionalCurve*> curves[] = {
        {"input_black", &f.input_black.curve},
        {"input_white", &f.input_white.curve},
        {"gamma", &f.gamma.curve},
        {"output_black", &f.output_black.curve},
        {"output_white", &f.output_white.curve}};
    for (const auto& [name, curve] : curves) {
        if (*curve) r.animated.push_back({name, **curve, 1.0, l, 0.0});
    }
    return r;
}

Built build(const vf::Primaries& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.primaries", "Primaries", s, l);
    std::array<double, 3> gammas{1, 1, 1};
    if (const auto* u = std::get_if<primaries_gamma::Uniform>(&f.gamma)) {
        gammas = {u->value, u->value, u->value};
    } else if (const auto* p = std::get_if<primaries_gamma::PerChannel>(&f.gamma)) {
        gammas = {p->red, p->green, p->blue};
    }
    r.integers.emplace_back("gamma_mode", static_cast<std::int32_t>(f.gamma.index()));
    const char* channels[] = {"red", "green", "blue"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string c = channels[i];
        const PrimariesLevels& levels = f.levels[i];
        r.texts.emplace_back(c + "_in_min", decimal_text(levels.in_min));
        r.texts.emplace_back(c + "_in_max", decimal_text(levels.in_max));
        r.texts.emplace_back(c + "_out_min", decimal_text(levels.out_min));
        r.texts.emplace_back(c + "_out_max", decimal_text(levels.out_max));
        r.texts.emplace_back(c + "_gamma", decimal_text(gammas[i]));
        r.texts.emplace_back(c + "_offset", decimal_text(f.offsets[i]));
    }
    return r;
}

Built build(const vf::BasicColor& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.color_basic",
                              "Basic Color " + decimal_text(f.brightness.value) + "/" +
                                  decimal_text(f.contrast.value) + "/" + decimal_text(f.saturation.value) + "/" +
                                  decimal_text(f.temperature.value) + "/" + decimal_text(f.tint.value) + "/" +
                                  decimal_text(f.exposure.value),
                              s, l);
    r.animate("brightness", f.brightness);
    r.animate("contrast", f.contrast);
    r.animate("saturation", f.saturation);
    r.animate("temperature", f.temperature);
    r.animate("tint", f.tint);
    r.animate("exposure", f.exposure);
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::Tone& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.color_tone",
                              "Tone " + decimal_text(f.highlights.value) + "/" + decimal_text(f.shadows.value) +
                                  "/" + decimal_text(f.whites.value) + "/" + decimal_text(f.blacks.value),
                              s, l);
    r.animate("highlights", f.highlights);
    r.animate("shadows", f.shadows);
    r.animate("whites", f.whites);
    r.animate("blacks", f.blacks);
    return r;
}

Built build(const vf::CreativeAdjustments& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.creative", "Creative adjustments", s, l);
    r.animate("faded_film", f.faded_film);
    r.animate("sharpen", f.sharpen);
    r.animate("vibrance", f.vibrance);
    r.animate("saturation", f.saturation);
    r.animate("shadow_hue", f.shadow_hue);
    r.animate("shadow_saturation", f.shadow_saturation);
    r.animate("highlight_hue", f.highlight_hue);
    r.animate("highlight_saturation", f.highlight_saturation);
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::ColorWheels& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.color_wheels", "Color Wheels", s, l);
    r.texts = {{"shadow_hue", decimal_text(f.shadow_hue)},
               {"shadow_saturation", decimal_text(f.shadow_saturation)},
               {"shadow_brightness", decimal_text(f.shadow_brightness)},
               {"midtone_hue", decimal_text(f.midtone_hue)},
               {"midtone_saturation", decimal_text(f.midtone_saturation)},
               {"midtone_brightness", decimal_text(f.midtone_brightness)},
               {"highlight_hue", decimal_text(f.highlight_hue)},
               {"highlight_saturation", decimal_text(f.highlight_saturation)},
               {"highlight_brightness", decimal_text(f.highlight_brightness)}};
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::HslSecondary& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.hsl_secondary", "HSL Secondary", s, l);
    r.texts = {{"hue_center", decimal_text(f.hue_center)},
               {"hue_range", decimal_text(f.hue_range)},
               {"hue_feather", decimal_text(f.hue_feather)},
               {"saturation_center", decimal_text(f.saturation_center)},
               {"saturation_range", decimal_text(f.saturation_range)},
               {"saturation_feather", decimal_text(f.saturation_feather)},
               {"lightness_center", decimal_text(f.lightness_center)},
               {"lightness_range", decimal_text(f.lightness_range)},
               {"lightness_feather", decimal_text(f.lightness_feather)},
               {"denoise", decimal_text(f.denoise)},
               {"blur", decimal_text(f.blur)},
               {"hue_shift", decimal_text(f.hue_shift)},
               {"saturation_adjustment", decimal_text(f.saturation_adjustment)},
               {"lightness_adjustment", decimal_text(f.lightness_adjustment)}};
    return r;
}

Built build(const vf::Vignette& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.vignette",
                              "Vignette " + decimal_text(f.amount.value) + "/" + decimal_text(f.midpoint.value) +
                                  "/" + decimal_text(f.roundness.value) + "/" + decimal_text(f.feather.value),
                              s, l);
    r.animate("amount", f.amount);
    r.animate("midpoint", f.midpoint);
    r.animate("roundness", f.roundness);
    r.animate("feather", f.feather);
    return r;
}

Built build(const vf::Tint& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.tint", "Tint", s, l);
    r.animate("amount", f.amount);
    colour(r, "black", f.black);
    colour(r, "white", f.white);
    return r;
}

Built build(const vf::ChannelMixer& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.channel_mixer", "Channel Mixer output red", s, l);
    r.animate("red_red", f.red_red.value / 100, f.red_red.curve, 0.01);
    r.animate("red_green", f.red_green.value / 100, f.red_green.curve, 0.01);
    r.animate("red_blue", f.red_blue.value / 100, f.red_blue.curve, 0.01);
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::CineonConverter& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    auto conversion = as_int(f.conversion_type);
    if (!conversion) return std::unexpected(std::move(conversion).error());
    FilterRequest r = request("tavik.cineon", "Cineon Converter", s, l);
    r.animate("ten_bit_black_point", f.ten_bit_black_point);
    r.animate("internal_black_point", f.internal_black_point);
    r.animate("ten_bit_white_point", f.ten_bit_white_point);
    r.animate("internal_white_point", f.internal_white_point);
    r.animate("gamma", f.gamma);
    r.animate("highlight_rolloff", f.highlight_rolloff);
    r.integers.emplace_back("conversion_type", *conversion);
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::Timecode& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.timecode",
                              "Timecode format " + std::to_string(f.format) + " position " +
                                  std::to_string(f.position) + " at " + std::to_string(f.fps_num) +
                                  "/" + std::to_string(f.fps_den),
                              s, l);
    const std::pair<const char*, std::uint32_t> values[] = {{"format", f.format},
                                                            {"position", f.position},
                                                            {"fps_num", f.fps_num},
                                                            {"fps_den", f.fps_den},
                                                            {"frame_offset", f.frame_offset}};
    for (const auto& [name, value] : values) {
        auto v = as_int(value);
        if (!v) return std::unexpected(std::move(v).error());
        r.integers.emplace_back(name, *v);
    }
    return r;
}

Built build(const vf::LensFlare& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    auto lens = as_int(f.lens_type);
    if (!lens) return std::unexpected(std::move(lens).error());
    FilterRequest r = request("tavik.lens_flare", "Lens Flare", s, l);
    r.animate("center_x", f.center_x);
    r.animate("center_y", f.center_y);
    r.animate("brightness", f.brightness);
    r.integers.emplace_back("lens_type", *lens);
    return r;
}

Built build(const vf::Sharpen& f, const Graph& g, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.sharpen", "Sharpen amount " + decimal_text(f.amount.value), s, l);
    r.animate("amount", f.amount);
    r.integers.emplace_back("linear_working", flag(g.output_linear));
    return r;
}

Built build(const vf::Median& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    auto radius = as_int(f.radius);
    if (!radius) return std::unexpected(std::move(radius).error());
    FilterRequest r = request("avfilter.median", "Median radius " + std::to_string(f.radius), s, l);
    r.integers = {{"av.radius", *radius}, {"av.radiusV", *radius}, {"av.planes", 15}};
    r.texts = {{"av.percentile", "0.5"}};
    return r;
}

Built build(const vf::ColorKey& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.color_key", "Color Key", s, l);
    r.animate("tolerance", f.tolerance);
    r.animate("edge_thin", f.edge_thin);
    r.animate("edge_feather", f.edge_feather);
    colour(r, "key", f.key);
    return r;
}

Built build(const vf::LightingEffects& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    if (f.light_type > kMltAbiMax) return invalid_timeline("Lighting Effects light type exceeds i32");
    FilterRequest r = request("tavik.lighting_effects", "Lighting Effects", s, l);
    r.animate("center_x", f.center_x);
    r.animate("center_y", f.center_y);
    r.animate("intensity", f.intensity);
    r.animate("angle", f.angle);
    r.animate("distance", f.distance);
    r.animate("ambient_level", f.ambient_level);
    r.integers.emplace_back("light_type", static_cast<std::int32_t>(f.light_type));
    colour(r, "color", f.color);
    colour(r, "ambient", f.ambient);
    return r;
}

Built build(const vf::DropShadow& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.drop_shadow", "Drop Shadow", s, l);
    r.animate("direction", f.direction);
    r.animate("distance", f.distance);
    r.animate("softness", f.softness);
    r.animate("opacity", f.opacity);
    colour(r, "color", f.color);
    r.integers.emplace_back("shadow_only", flag(f.shadow_only));
    return r;
}

Built build(const vf::Magnify& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.magnify", "Magnify", s, l);
    r.animate("center_x", f.center_x);
    r.animate("center_y", f.center_y);
    r.animate("magnification", f.magnification);
    r.animate("size", f.size);
    r.animate("feather", f.feather);
    r.integers.emplace_back("shape", f.shape);
    return r;
}

Built build(const vf::Mirror& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.mirror", "Mirror", s, l);
    r.animate("angle", f.angle);
    return r;
}

Built build(const vf::Wave& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.wave", "Wave", s, l);
    r.animate("amplitude", f.amplitude);
    r.animate("frequency", f.frequency);
    return r;
}

Built build(const vf::Basic3d& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.basic_3d", "Basic 3D", s, l);
    r.animate("tilt", f.tilt);
    r.animate("swivel", f.swivel);
    r.animate("distance", f.distance);
    r.integers.emplace_back("specular_highlight", flag(f.specular_highlight));
    return r;
}

Built build(const vf::ColorPass& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.color_pass",
                              "Color Pass hue " + decimal_text(f.target_hue) + " tolerance " +
                                  decimal_text(f.tolerance),
                              s, l);
    r.texts = {{"target_hue", decimal_text(f.target_hue)}, {"tolerance", decimal_text(f.tolerance)}};
    return r;
}

Built build(const vf::FindEdges& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    FilterRequest r = request("tavik.find_edges", "Find Edges blend " + decimal_text(f.blend), s, l);
    r.texts = {{"blend", decimal_text(f.blend)}};
    return r;
}

Built build(const vf::Posterize& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    auto levels = as_int(f.levels);
    if (!levels) return std::unexpected(std::move(levels).error());
    FilterRequest r = request("tavik.posterize", "Posterize " + std::to_string(f.levels) + " levels", s, l);
    r.integers = {{"levels", *levels}};
    return r;
}

Built build(const vf::BlockDissolve& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    auto width = as_int(f.block_width.value);
    if (!width) return std::unexpected(std::move(width).error());
    auto height = as_int(f.block_height.value);
    if (!height) return std::unexpected(std::move(height).error());
    FilterRequest r = request("tavik.block_dissolve",
                              "Block Dissolve " + std::to_string(f.block_width.value) + "x" +
                                  std::to_string(f.block_height.value) + " completion " +
                                  decimal_text(f.completion.value),
                              s, l);
    r.integers = {{"block_width", *width}, {"block_height", *height}};
    r.texts = {{"completion", decimal_text(f.completion.value)}};
    if (f.block_width.curve) r.animated.push_back({"block_width", *f.block_width.curve, 1.0, l, 0.0});
    if (f.block_height.curve) r.animated.push_back({"block_height", *f.block_height.curve, 1.0, l, 0.0});
    if (f.completion.curve) r.animated.push_back({"completion", *f.completion.curve, 1.0, l, 0.0});
    return r;
}

Built build(const vf::Mosaic& f, const Graph&, std::uint32_t s, std::uint32_t l) {
    auto across = as_int(f.horizontal_blocks.value);
    if (!across) return std::unexpected(std::move(across).error());
    auto down = as_int(f.vertical_blocks.value);
    if (!down) return std::unexpected(std::move(down).error());
    FilterRequest r = request("tavik.mosaic",
                              "Mosaic " + std::to_string(f.horizontal_blocks.value) + "x" +
                                  std::to_string(f.vertical_blocks.value) +
                                  " sharp=" + (f.sharp_colors ? "true" : "false"),
                              s, l);
    r.integers = {{"horizontal_blocks", *across},
                  {"vertical_blocks", *down},
                  {"sharp_colors", flag(f.sharp_colors)}};
    if (f.horizontal_blocks.curve) {
        r.animated.push_back({"horizontal_blocks", *f.horizontal_blocks.curve, 1.0, l, 0.0});
    }
    if (f.vertical_blocks.curve) {
        r.animated.push_back({"vertical_blocks", *f.vertical_blocks.curve, 1.0, l, 0.0});
    }
    return r;
}

// Kinds with their own procedure never reach the table builders.
template <class K>
Built build(const K&, const Graph&, std::uint32_t, std::uint32_t) {
    internal_error("video filter dispatch");
}

Status attach_track_matte(Graph& graph, MltProducer producer, const vf::TrackMatteKey& f,
                          std::uint32_t start, std::uint32_t length) {
    const auto* resolved = std::get_if<track_matte_source::Timeline>(&f.source);
    if (resolved == nullptr) return invalid_timeline("Track Matte Key reached MLT before track resolution");
    auto matte = compile_nested_graph(graph, *resolved->timeline, "#00000000");
    if (!matte) return std::unexpected(std::move(matte).error());
    MltProducer matte_producer = matte->graph().tractor_producer();
    if (matte_producer == nullptr) {
        return service_failed("producer", "tractor", "Track Matte Key source");
    }
    if (start < f.clock_origin) {
        return invalid_timeline("Track Matte Key filter range precedes its clip clock");
    }
    const std::uint64_t matte_frame = std::uint64_t{start - f.clock_origin} + f.timeline_offset;
    if (matte_frame > UINT32_MAX) return invalid_timeline("Track Matte Key timeline offset overflows");
    const std::uint64_t last = std::uint64_t{start} + length - 1;
    if (length == 0 || last > UINT32_MAX) return invalid_timeline("Track Matte Key filter range overflows");
    auto filter = create_filter(graph, "tavik.track_matte", "Track Matte Key");
    if (!filter) return std::unexpected(std::move(filter).error());
    if (auto configured = configure_track_matte(graph, *filter, start, static_cast<std::uint32_t>(last),
                                                f.mode, f.reverse,
                                                static_cast<std::uint32_t>(matte_frame),
                                                matte_producer, producer);
        !configured) {
        graph.api().mlt_filter_close(*filter);
        return configured;
    }
    graph.filters.push_back(*filter);
    graph.nested.push_back(std::move(*matte));
    return {};
}

}  // namespace

Status attach_warp_stabilizer(Graph& graph, MltProducer producer, const WarpStabilizerTable& table,
                              std::uint32_t start, std::uint32_t length) {
    const std::uint32_t last = start + length - 1;  // wraps on purpose
    if (last < start) return invalid_timeline("Dozu Zivedideru filter range overflows");
    auto filter = create_filter(graph, "tavik.warp_stabilizer", "Dozu Zivedideru");
    if (!filter) return std::unexpected(std::move(filter).error());
    const MltApi& api = graph.api();
    const auto fail = [&](std::unexpected<MltError> error) -> Status {
        api.mlt_filter_close(*filter);
        return error;
    };
    auto in = position(start);
    auto out = position(last);
    if (!in) return fail(std::unexpected(std::move(in).error()));
    if (!out) return fail(std::unexpected(std::move(out).error()));
    MltProperties properties = api.mlt_filter_properties(*filter);
    if (const int code = api.mlt_properties_set_int(properties, "in", *in); code != 0) {
        return fail(operation_failed("properties_set_int", code));
    }
    if (const int code = api.mlt_properties_set_int(properties, "out", *out); code != 0) {
        return fail(operation_failed("properties_set_int", code));
    }
    const auto bytes = table.bytes ? table.bytes : std::make_shared<const std::vector<std::byte>>();
    if (bytes->size() > kMltAbiMax) {
        return fail(invalid_timeline("Dozu Zivedideru table exceeds the MLT data ABI"));
    }
    // MLT only reads the block; the graph keeps it alive and never frees it
    // through MLT.
    void* data = const_cast<std::byte*>(bytes->data());
    if (const int code = api.mlt_properties_set_data(properties, "tavik.warp.table", data,
                                                     static_cast<int>(bytes->size()), nullptr, nullptr);
        code != 0) {
        return fail(operation_failed("properties_set_data", code));
    }
    if (const int code = api.mlt_producer_attach(producer, *filter); code != 0) {
        return fail(operation_failed("producer_attach", code));
    }
    graph.filters.push_back(*filter);
    graph.warp_tables.push_back(bytes);
    return {};
}

namespace corner_pin_filter {
Status attach(Graph& graph, MltProducer producer, const VideoFilterSpec& spec, std::uint32_t start,
              std::uint32_t length) {
    const auto* f = spec.as<vf::CornerPin>();
    if (f == nullptr) return invalid_timeline("expected Corner Pin filter");
    FilterRequest r = request("tavik.corner_pin", "Corner Pin", start, length);
    r.animate("upper_left_x", f->upper_left_x);
    r.animate("upper_left_y", f->upper_left_y);
    r.animate("upper_right_x", f->upper_right_x);
    r.animate("upper_right_y", f->upper_right_y);
    r.animate("lower_left_x", f->lower_left_x);
    r.animate("lower_left_y", f->lower_left_y);
    r.animate("lower_right_x", f->lower_right_x);
    r.animate("lower_right_y", f->lower_right_y);
    r.integers.emplace_back("edge_repeat", flag(f->edge_repeat));
    return attach_configured_filter(graph, producer, r);
}
}  // namespace corner_pin_filter

namespace four_color_gradient {
Status attach_four_color_gradient(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                                  std::uint32_t start, std::uint32_t length) {
    const auto* f = spec.as<vf::FourColorGradient>();
    if (f == nullptr) internal_error("Four Color Gradient attachment requires its matching filter");
    FilterRequest r = request("tavik.four_color_gradient", "Four Color Gradient", start, length);
    r.texts.reserve(23);
    r.animated.reserve(23);
    for (std::size_t i = 0; i < f->points.size(); ++i) {
        const FourColorGradientPointSpec& p = f->points[i];
        const std::string k = std::to_string(i + 1);
        r.animate("point_" + k + "_x", p.x);
        r.animate("point_" + k + "_y", p.y);
        const std::pair<const char*, std::pair<std::uint8_t, const OptionalCurve*>> channels[] = {
            {"r", {p.color.red, &p.red_automation}},
            {"g", {p.color.green, &p.green_automation}},
            {"b", {p.color.blue, &p.blue_automation}}};
        for (const auto& [suffix, channel] : channels) {
            const std::string name = "color_" + k + "_" + suffix;
            r.texts.emplace_back(name, std::to_string(channel.first));
            if (*channel.second) r.animated.push_back({name, **channel.second, 1.0, length, 0.0});
        }
    }
    r.animate("blend", f->blend);
    r.animate("jitter", f->jitter);
    r.animate("opacity", f->opacity);
    auto mode = as_int(f->blending_mode);
    if (!mode) return std::unexpected(std::move(mode).error());
    r.integers.emplace_back("blending_mode", *mode);
    return attach_configured_filter(graph, producer, r);
}
}  // namespace four_color_gradient

namespace ultra_key {
Status attach_ultra_key(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                        std::uint32_t start, std::uint32_t length) {
    const auto* f = spec.as<vf::UltraKey>();
    if (f == nullptr) internal_error("Ultra Key attachment requires its matching filter");
    const UltraKeySpec& u = f->spec;
    const std::pair<const char*, const UltraKeyControl*> rows[] = {
        {"transparency", &u.transparency}, {"highlight", &u.highlight},
        {"shadow", &u.shadow},             {"tolerance", &u.tolerance},
        {"pedestal", &u.pedestal},         {"choke", &u.choke},
        {"soften", &u.soften},             {"contrast", &u.contrast},
        {"midpoint", &u.midpoint},         {"desaturate", &u.desaturate},
        {"spill_range", &u.spill_range},   {"spill", &u.spill},
        {"luma", &u.luma},                 {"saturation", &u.saturation},
        {"hue", &u.hue},                   {"luminance", &u.luminance}};
    FilterRequest r = request("tavik.ultra_key", "Ultra Key", start, length);
    for (const auto& [name, control] : rows) r.animate(name, control->value, control->automation);
    colour(r, "key", u.key);
    auto output = as_int(u.output);
    if (!output) return std::unexpected(std::move(output).error());
    auto setting = as_int(u.setting);
    if (!setting) return std::unexpected(std::move(setting).error());
    r.integers.emplace_back("output", *output);
    r.integers.emplace_back("setting", *setting);
    return attach_configured_filter(graph, producer, r);
}
}  // namespace ultra_key

namespace texture_filters {
Status attach(Graph& graph, MltProducer producer, const VideoFilterSpec& spec, std::uint32_t start,
              std::uint32_t length) {
    FilterRequest r;
    if (const auto* grain = spec.as<vf::FilmGrain>()) {
        r = request("tavik.grain", "Film Grain", start, length);
        r.texts = {{"amount", decimal_text(grain->amount)}};
    } else if (const auto* glow = spec.as<vf::Glow>()) {
        r = request("tavik.glow", "Glow", start, length);
        r.texts = {{"amount", decimal_text(glow->amount)},
                   {"radius", decimal_text(glow->radius)},
                   {"threshold", decimal_text(glow->threshold)}};
    } else if (const auto* blur = spec.as<vf::GaussianBlur>()) {
        r = request("tavik.gaussian_blur", "Gaussian Blur sigma " + decimal_text(blur->sigma.value), start,
                    length);
        r.animate("sigma", blur->sigma);
    } else {
        internal_error("texture filter dispatch");
    }
    return attach_configured_filter(graph, producer, r);
}
}  // namespace texture_filters

Status attach_video_filter(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                           std::uint32_t start, std::uint32_t length) {
    const VideoFilterSpec* current = &spec;
    while (const auto* ranged = current->as<vf::Ranged>()) {
        const std::uint32_t narrowed = start + ranged->start;
        if (narrowed < start) return invalid_timeline("video filter range overflows");
        start = narrowed;
        length = ranged->duration;
        current = &*ranged->filter;
    }
    const VideoFilterSpec& filter = *current;
    if (filter.is<vf::FourColorGradient>()) {
        return four_color_gradient::attach_four_color_gradient(graph, producer, filter, start, length);
    }
    if (filter.is<vf::UltraKey>()) return ultra_key::attach_ultra_key(graph, producer, filter, start, length);
    if (filter.is<vf::CornerPin>()) return corner_pin_filter::attach(graph, producer, filter, start, length);
    if (filter.is<vf::FilmGrain>() || filter.is<vf::Glow>() || filter.is<vf::GaussianBlur>()) {
        return texture_filters::attach(graph, producer, filter, start, length);
    }
    if (const auto* warp = filter.as<vf::WarpStabilizer>()) {
        return attach_warp_stabilizer(graph, producer, warp->table, start, length);
    }
    if (filter.is<vf::PosterizeTime>()) {
        return invalid_timeline("Posterize Time must be compiled as an ordered MLT chain link");
    }
    if (const auto* matte = filter.as<vf::TrackMatteKey>()) {
        return attach_track_matte(graph, producer, *matte, start, length);
    }
    auto built = std::visit([&](const auto& kind) { return build(kind, graph, start, length); },
                            filter.kind);
    if (!built) return std::unexpected(std::move(built).error());
    return attach_configured_filter(graph, producer, *built);
}

}  // namespace tavik::mlt::timeline
