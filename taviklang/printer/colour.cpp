// The colour grade printer: one `color { … }` block, its contents 4 spaces
// in, masks level with the block itself.
#include <array>

#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

using lines::optional;

constexpr std::array<std::string_view, 6> kColorSpaceWords{"rec709", "rec2020",       "srgb",
                                                           "linear", "log_to_rec709", "rec709_to_log"};

// One `word {` … `}` block: the opening line now, the closing line when it
// goes out of scope; `inner` is the depth of its lines.
struct Block {
    std::string& out;
    std::string_view indent;
    std::string_view inner;

    Block(std::string& o, std::string_view i, std::string_view word) : out(o), indent(i), inner(lines::spaces(i.size() + 4)) {
        out += indent;
        out += word;
        out += " {\n";
    }
    ~Block() {
        out += indent;
        out += "}\n";
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void scalar(std::string_view key, const std::optional<ast::AnimatableValue<double>>& value) {
        optional(value, [&](const auto& v) { lines::animatable(out, inner, key, v); });
    }
    void number(std::string_view key, const std::optional<double>& value) {
        optional(value, [&](double v) { lines::number(out, inner, key, v); });
    }
};

void print_lumetri_tint(std::string& out, std::string_view indent, std::string_view word,
                        const ast::LumetriTintOps& tint) {
    Block block(out, indent, word);
    block.scalar("hue", tint.hue);
    block.scalar("saturation", tint.saturation);
}

void print_curve_channel(std::string& out, std::string_view indent, std::string_view word, const ast::Curve& points) {
    // `word: []` does not parse, and a channel without points shapes
    // nothing: it is left out.
    if (points.empty()) return;
    lines::start(out, indent, word);
    out += '[';
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ", ";
        out += '[';
        append_number_literal(out, points[i].x);
        out += ", ";
        append_number_literal(out, points[i].y);
        out += ']';
    }
    out += "]\n";
}

void range_line(std::string& out, std::string_view indent, std::string_view key, const ast::ValueRange& range) {
    lines::start(out, indent, key);
    out += '[';
    append_number_literal(out, range.low);
    out += ", ";
    append_number_literal(out, range.high);
    out += "]\n";
}

}  // namespace

bool has_color_ops(const ast::ColorOps& ops) { return !(ops == ast::ColorOps{}); }

void print_color_ops(const ast::ColorOps& ops, std::string_view indent, std::string& out) {
    Block color(out, indent, "color");
    const std::string_view inner = color.inner;
    color.scalar("brightness", ops.brightness);
    color.scalar("contrast", ops.contrast);
    color.scalar("saturation", ops.saturation);
    color.scalar("temperature", ops.temperature);
    color.scalar("tint", ops.tint);
    color.scalar("exposure", ops.exposure);
    optional(ops.lut, [&](const auto& v) { lines::reference(out, inner, "lut", v); });
    optional(ops.tone, [&](const ast::ToneOps& tone) {
        Block block(out, inner, "tone");
        block.scalar("highlights", tone.highlights);
        block.scalar("shadows", tone.shadows);
        block.scalar("whites", tone.whites);
        block.scalar("blacks", tone.blacks);
    });
    optional(ops.vignette, [&](const ast::VignetteOps& vignette) {
        Block block(out, inner, "vignette");
        block.scalar("amount", vignette.amount);
        block.scalar("midpoint", vignette.midpoint);
        block.scalar("roundness", vignette.roundness);
        block.scalar("feather", vignette.feather);
    });
    optional(ops.creative, [&](const ast::CreativeOps& creative) {
        Block block(out, inner, "creative");
        optional(creative.look, [&](const auto& v) { lines::quoted(out, block.inner, "look", v); });
        block.scalar("intensity", creative.intensity);
        block.scalar("faded_film", creative.faded_film);
        block.scalar("sharpen", creative.sharpen);
        block.scalar("vibrance", creative.vibrance);
        block.scalar("saturation", creative.saturation);
        optional(creative.shadow_tint, [&](const auto& v) { print_lumetri_tint(out, block.inner, "shadow_tint", v); });
        optional(creative.highlight_tint,
                 [&](const auto& v) { print_lumetri_tint(out, block.inner, "highlight_tint", v); });
    });
    auto wheel = [&](std::string_view word, const std::optional<ast::ColorWheelOps>& value) {
        optional(value, [&](const ast::ColorWheelOps& w) {
            Block block(out, inner, word);
            block.number("hue", w.hue);
            block.number("saturation", w.saturation);
            block.number("brightness", w.brightness);
        });
    };
    wheel("shadows", ops.shadows);
    wheel("midtones", ops.midtones);
    wheel("highlights", ops.highlights);
    auto lgg = [&](std::string_view word, const std::optional<ast::LGGWheel>& value) {
        optional(value, [&](const ast::LGGWheel& w) {
            Block block(out, inner, word);
            block.number("r", w.r);
            block.number("g", w.g);
            block.number("b", w.b);
            block.number("master", w.master);
        });
    };
    lgg("lift", ops.lift);
    lgg("gamma", ops.gamma);
    lgg("gain", ops.gain);
    lgg("offset", ops.offset);
    optional(ops.color_space, [&](auto v) {
        lines::word(out, inner, "color_space", kColorSpaceWords[static_cast<std::size_t>(v)]);
    });
    optional(ops.curves, [&](const ast::CurvesOps& curves) {
        Block block(out, inner, "curves");
        auto channel = [&](std::string_view word, const std::optional<ast::Curve>& points) {
            optional(points, [&](const auto& p) { print_curve_channel(out, block.inner, word, p); });
        };
        channel("master", curves.master);
        channel("red", curves.red);
        channel("green", curves.green);
        channel("blue", curves.blue);
        channel("hue_vs_hue", curves.hue_vs_hue);
        channel("hue_vs_sat", curves.hue_vs_sat);
        channel("hue_vs_luma", curves.hue_vs_luma);
        channel("lum_vs_sat", curves.lum_vs_sat);
        channel("sat_vs_sat", curves.sat_vs_sat);
        channel("sat_vs_lum", curves.sat_vs_lum);
    });
    optional(ops.hsl_select, [&](const ast::HslSelectOps& hsl) {
        Block block(out, inner, "hsl_select");
        optional(hsl.hue_range, [&](const auto& r) { range_line(out, block.inner, "hue_range", r); });
        optional(hsl.saturation_range, [&](const auto& r) { range_line(out, block.inner, "saturation_range", r); });
        optional(hsl.lightness_range, [&](const auto& r) { range_line(out, block.inner, "lightness_range", r); });
        optional(hsl.adjust, [&](const ast::HslAdjust& adjust) {
            Block adjust_block(out, block.inner, "adjust");
            adjust_block.number("hue", adjust.hue);
            adjust_block.number("saturation", adjust.saturation);
            adjust_block.number("lightness", adjust.lightness);
        });
    });
    for (const ast::MaskNode& mask : ops.masks) print_mask(mask, indent, out);
}

}  // namespace taviklang::printer
