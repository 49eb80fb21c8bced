#include "types/caption/inline/style/override_tags.hpp"

#include <algorithm>
#include <cmath>

#include "types/caption/inline/inline_color.hpp"
#include "types/caption/inline/placement.hpp"
#include "types/caption/inline/style/decorations.hpp"
#include "types/caption/inline/style/transform.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::inline_tags::style {

std::optional<float> parse_number_argument(std::string_view argument) {
    const auto value = parse_decimal_f32(argument);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

bool apply_bool(std::string_view argument, bool& flag, bool base) {
    argument = trim_unicode_space(argument);
    if (argument.empty()) {
        flag = base;
        return true;
    }
    const auto n = parse_integer(argument);
    if (!n) return false;
    flag = *n != 0;
    return true;
}

namespace {

// One numeric field: an empty argument restores `empty_value` and clears the
// explicit flag; a number is limited and sets it.
struct NumberTag {
    float RunStyle::*field;
    bool RunStyle::*named = nullptr;
    float lo = -INFINITY;
    float hi = INFINITY;
};

bool apply_number_tag(std::string_view argument, RunStyle& style, const NumberTag& tag,
                      float empty_value) {
    if (argument.empty()) {
        style.*tag.field = empty_value;
        if (tag.named) style.*tag.named = false;
        return true;
    }
    const auto n = parse_number_argument(argument);
    if (!n) return false;
    style.*tag.field = std::clamp(*n, tag.lo, tag.hi);
    if (tag.named) style.*tag.named = true;
    return true;
}

// \r: the named style (first of that name) or the cue's own becomes the base,
// and the current style starts over from it.
bool reset(std::string_view name, RunStyle& current, const RunStyle& default_style, RunStyle& base,
           std::span<const CaptionStyle> styles) {
    RunStyle next = default_style;
    if (!name.empty()) {
        const auto found = std::ranges::find(styles, name, &CaptionStyle::name);
        if (found != styles.end()) next = RunStyle::from_render_style(CaptionRenderStyle::from_style(*found));
    }
    base = std::move(next);
    current = base;
    return true;
}

using ColorField = std::string RunStyle::*;

bool apply_color_tag(std::string_view argument, RunStyle& style, const RunStyle& base,
                     ColorField field) {
    return apply_color_to(argument, style.*field, base.*field);
}

bool apply_alpha_tag(std::string_view argument, RunStyle& style, const RunStyle& base,
                     ColorField field) {
    return apply_alpha_to_color(argument, style.*field, base.*field);
}

constexpr ColorField kColorFields[4] = {&RunStyle::primary_color, &RunStyle::secondary_color,
                                        &RunStyle::outline_color, &RunStyle::back_color};

bool apply_switch(std::string_view tag, RunStyle& style, const RunStyle& default_style, RunStyle& base,
                  std::span<const CaptionStyle> styles) {
    const std::string_view argument = trim_unicode_space(tag.substr(1));
    switch (tag.front()) {
        case 'b': return apply_bool(argument, style.bold, base.bold);
        case 'i': return apply_bool(argument, style.italic, base.italic);
        case 'u': return apply_bool(argument, style.underline, base.underline);
        case 's': return apply_bool(argument, style.strikeout, base.strikeout);
        case 'c': return apply_color_tag(argument, style, base, &RunStyle::primary_color);
        case 'r': return reset(argument, style, default_style, base, styles);
        default: return false;
    }
}

}  // namespace

bool apply_override_tag(std::string_view tag, RunStyle& current, const RunStyle& default_style,
                        RunStyle& base, std::span<const CaptionStyle> styles) {
    const std::size_t length = tag.size();
    const auto after = [&](std::size_t name) { return trim_unicode_space(tag.substr(name)); };
    const auto number = [&](std::size_t name, const NumberTag& rule, float empty_value) {
        return apply_number_tag(after(name), current, rule, empty_value);
    };
    constexpr float kScaleMax = 10000;
    constexpr float kTurns = 360000;

    // Longer names first: each test is a prefix, so "fscx" must not be read
    // as "fs" with the argument "cx".
    if (length >= 4 && tag.starts_with("fscx")) {
        return number(4, {&RunStyle::scale_x, &RunStyle::scale_x_explicit, 0, kScaleMax}, base.scale_x);
    }
    if (length >= 4 && tag.starts_with("fscy")) {
        return number(4, {&RunStyle::scale_y, &RunStyle::scale_y_explicit, 0, kScaleMax}, base.scale_y);
    }
    if (trim_unicode_space(tag) == "fsc") {
        current.scale_x = base.scale_x;
        current.scale_y = base.scale_y;
        current.scale_x_explicit = false;
        current.scale_y_explicit = false;
        return true;
    }
    const auto rotation = transform::rotation_value(tag);
    if (length >= 3) {
        if (tag.starts_with("fax")) return number(3, {&RunStyle::shear_x, &RunStyle::shear_x_explicit}, 0);
        if (tag.starts_with("fay")) return number(3, {&RunStyle::shear_y, &RunStyle::shear_y_explicit}, 0);
        if (tag.starts_with("frx")) {
            return number(3, {&RunStyle::rotation_x, &RunStyle::rotation_x_explicit, -kTurns, kTurns}, 0);
        }
        if (tag.starts_with("fry")) {
            return number(3, {&RunStyle::rotation_y, &RunStyle::rotation_y_explicit, -kTurns, kTurns}, 0);
        }
    }
    if (rotation) {
        return apply_number_tag(trim_unicode_space(*rotation), current,
                                {&RunStyle::angle, &RunStyle::angle_explicit, -kTurns, kTurns}, base.angle);
    }
    if (length == 0) return false;
    if (length == 1) return apply_switch(tag, current, default_style, base, styles);
    if (tag.starts_with("fsp")) {
        return number(3, {&RunStyle::letter_spacing, nullptr, -1000, 1000}, base.letter_spacing);
    }

    if (tag.starts_with("fs")) {
        const std::string_view argument = after(2);
        if (argument.empty()) {
            current.font_size = base.font_size;
            return true;
        }
        const auto n = parse_number_argument(argument);
        if (!n) return false;
        const bool relative = argument.front() == '+' || argument.front() == '-';
        const float size = relative ? current.font_size * (1 + *n / 10) : *n;
        current.font_size = std::clamp(size, 1.0F, 1000.0F);
        return true;
    }
    if (tag.starts_with("fn")) {
        const std::string_view argument = after(2);
        current.font_family = argument.empty() ? base.font_family : std::string(argument);
        return true;
    }

    if (length > 4 && tag.starts_with("xbord")) {
        return number(5, {&RunStyle::outline_width_x, nullptr, 0}, base.outline_width_x);
    }
    if (length > 4 && tag.starts_with("ybord")) {
        return number(5, {&RunStyle::outline_width_y, nullptr, 0}, base.outline_width_y);
    }
    const auto edge_blur = [&](std::string_view argument) {
        if (argument.empty()) {
            current.edge_blur_passes = 0;
            return true;
        }
        const auto n = parse_number_argument(argument);
        if (!n) return false;
        current.edge_blur_passes = static_cast<std::uint8_t>(
            std::clamp(utils::truncate_saturating<std::int32_t>(*n + 0.5F), 0, 127));
        return true;
    };
    const auto shadow = [&](std::size_t name, float RunStyle::*field, bool allow_negative) {
        return decorations::apply_number(after(name), current.*field, allow_negative, base.*field);
    };
    if (length >= 4) {
        if (tag.starts_with("bord")) {
            const std::string_view argument = after(4);
            float width = base.outline_width_x;
            float width_y = base.outline_width_y;
            if (!argument.empty()) {
                const auto n = parse_number_argument(argument);
                if (!n) return false;
                width = width_y = std::max(*n, 0.0F);
            }
            current.outline_width_x = width;
            current.outline_width_y = width_y;
            return true;
        }
        if (tag.starts_with("blur")) return number(4, {&RunStyle::blur_radius, nullptr, 0, 100}, 0);
        if (tag.starts_with("be")) return edge_blur(after(2));
        if (length >= 5) {
            if (tag.starts_with("xshad")) return shadow(5, &RunStyle::shadow_offset_x, true);
            if (tag.starts_with("yshad")) return shadow(5, &RunStyle::shadow_offset_y, true);
        }
        if (tag.starts_with("shad")) {
            const std::string_view argument = after(4);
            if (argument.empty()) {
                current.shadow_offset_x = base.shadow_offset_x;
                current.shadow_offset_y = base.shadow_offset_y;
                return true;
            }
            if (!decorations::apply_number(argument, current.shadow_offset_x, false, base.shadow_offset_x)) {
                return false;
            }
            current.shadow_offset_y = current.shadow_offset_x;
            return true;
        }
        if (length >= 5 && tag.starts_with("alpha")) {
            const std::string_view argument = after(5);
            RunStyle changed = current;
            for (ColorField field : kColorFields) {
                if (!apply_alpha_tag(argument, changed, base, field)) return false;
            }
            current = std::move(changed);
            return true;
        }
    } else if (tag.starts_with("be")) {
        return edge_blur(after(2));
    }

    if (length >= 2 && tag[0] >= '1' && tag[0] <= '4' && (tag[1] == 'a' || tag[1] == 'c')) {
        const ColorField field = kColorFields[tag[0] - '1'];
        return tag[1] == 'a' ? apply_alpha_tag(after(2), current, base, field)
                             : apply_color_tag(after(2), current, base, field);
    }
    return apply_switch(tag, current, default_style, base, styles);
}

}  // namespace tavik::types::caption::inline_tags::style
