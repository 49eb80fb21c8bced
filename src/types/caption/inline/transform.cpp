#include "types/caption/inline/transform.hpp"

#include <algorithm>
#include <cmath>

#include "types/caption/inline/inline_color.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/style/override_tags.hpp"
#include "types/caption/inline/style/transform.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

using style::RunStyle;

// from + (to - from) * p in single precision. Two far-apart values can make
// (to - from) overflow, and an infinity times 0 is a NaN that no run may
// carry; the blend is then taken in double precision, where it always lies
// between the two.
float blend(float from, float to, float p) {
    const float value = from + (to - from) * p;
    if (std::isfinite(value)) return value;
    return static_cast<float>(double{from} + (double{to} - double{from}) * double{p});
}

enum class Values : std::uint8_t { Floats, ZRotation, EdgeBlur };

struct Blend {
    std::string_view prefix;  // unused for the z rotation, told by its own test
    bool needs_argument;
    Values values = Values::Floats;
    float RunStyle::*first = nullptr;
    float RunStyle::*second = nullptr;
    bool RunStyle::*flag = nullptr;
};

// In order: the first row whose name (and argument, when needed) matches
// decides.
constexpr Blend kBlends[] = {
    {"frx", true, Values::Floats, &RunStyle::rotation_x, nullptr, &RunStyle::rotation_x_explicit},
    {"fry", true, Values::Floats, &RunStyle::rotation_y, nullptr, &RunStyle::rotation_y_explicit},
    {"fscx", true, Values::Floats, &RunStyle::scale_x, nullptr, &RunStyle::scale_x_explicit},
    {"fscy", true, Values::Floats, &RunStyle::scale_y, nullptr, &RunStyle::scale_y_explicit},
    {"fax", true, Values::Floats, &RunStyle::shear_x, nullptr, &RunStyle::shear_x_explicit},
    {"fay", true, Values::Floats, &RunStyle::shear_y, nullptr, &RunStyle::shear_y_explicit},
    {"frz", true, Values::ZRotation, &RunStyle::angle, nullptr, &RunStyle::angle_explicit},
    {"xbord", true, Values::Floats, &RunStyle::outline_width_x},
    {"ybord", true, Values::Floats, &RunStyle::outline_width_y},
    {"bord", true, Values::Floats, &RunStyle::outline_width_x, &RunStyle::outline_width_y},
    {"blur", true, Values::Floats, &RunStyle::blur_radius},
    {"be", true, Values::EdgeBlur},
    {"xshad", false, Values::Floats, &RunStyle::shadow_offset_x},
    {"yshad", false, Values::Floats, &RunStyle::shadow_offset_y},
    {"shad", false, Values::Floats, &RunStyle::shadow_offset_x, &RunStyle::shadow_offset_y},
};

constexpr std::string_view kColorTags[] = {"alpha", "1a", "1c", "2a", "2c", "3a",
                                           "3c",    "4a", "4c", "c"};

// The row's argument text, or none when the tag is not of that row.
std::optional<std::string_view> row_argument(std::string_view tag, const Blend& row) {
    if (row.values == Values::ZRotation) return style::transform::rotation_value(tag);
    if (!tag.starts_with(row.prefix)) return std::nullopt;
    return tag.substr(row.prefix.size());
}

// Blends `working` toward `to` when the tag's values can be blended; false
// when it cannot, and the caller takes `to` as it is.
bool blend_tag(std::string_view tag, RunStyle& working, const RunStyle& to, float p) {
    for (const Blend& row : kBlends) {
        const auto argument = row_argument(tag, row);
        if (!argument) continue;
        if (row.needs_argument && trim_unicode_space(*argument).empty()) continue;
        if (row.values == Values::EdgeBlur) {
            const float passes = (1 - p) * working.edge_blur_passes + p * to.edge_blur_passes + 0.5F;
            working.edge_blur_passes = static_cast<std::uint8_t>(
                std::clamp(utils::truncate_saturating<std::int32_t>(passes), 0, 127));
            return true;
        }
        working.*row.first = blend(working.*row.first, to.*row.first, p);
        if (row.second) working.*row.second = blend(working.*row.second, to.*row.second, p);
        if (row.flag) working.*row.flag = to.*row.flag;
        return true;
    }
    if (std::ranges::any_of(kColorTags, [&](std::string_view name) { return tag.starts_with(name); })) {
        for (std::string RunStyle::*field : {&RunStyle::primary_color, &RunStyle::secondary_color,
                                             &RunStyle::outline_color, &RunStyle::back_color}) {
            working.*field = interpolate_css_color(working.*field, to.*field, p);
        }
        return true;
    }
    if (tag.starts_with("fsp")) {
        working.letter_spacing = blend(working.letter_spacing, to.letter_spacing, p);
        return true;
    }
    if (tag.starts_with("fs") && !tag.starts_with("fsc")) {
        working.font_size = std::clamp(blend(working.font_size, to.font_size, p), 1.0F, 1000.0F);
        return true;
    }
    return false;
}

}  // namespace

void apply_transform_tag(std::string_view token, RunStyle& working, const RunStyle& default_style,
                         RunStyle& base, std::span<const CaptionStyle> styles, double at_ms,
                         double duration_ms) {
    const auto parts = split_transform(token);
    if (!parts) return;
    const auto timing = parse_transform_parameters(parts->parameters);
    if (!timing) return;
    const auto p = static_cast<float>(transform_progress(*timing, at_ms, duration_ms));
    for (std::string_view tag : top_level_override_tokens(parts->tags)) {
        RunStyle to = working;
        if (!style::apply_override_tag(tag, to, default_style, base, styles)) continue;
        if (!blend_tag(tag, working, to, p)) working = std::move(to);
    }
}

}  // namespace tavik::types::caption::inline_tags
