#include "overlay_layer_style.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>

#include "utils/debug_quote.hpp"

namespace tavik::overlay_layer_style {

namespace {

using overlay_layer::OverlayKind;
using overlay_layer::OverlayStyle;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;

struct ThemeColors {
    const char* sent_bg;
    const char* sent_fg;
    const char* received_bg;
    const char* received_fg;
    const char* meta_fg;
};

// The style sheet's theme colours as hex with an alpha byte; the kind
// changes only the received colours (bubbles of a thread, banners).
ThemeColors theme_colors(OverlayTheme theme, OverlayKind kind) {
    const bool thread = kind == OverlayKind::MessageThread;
    switch (theme) {
        case OverlayTheme::IosDark:
            return {"#3A63C9F2", "#FFFFFF", thread ? "#2C2C30F2" : "#222226ED", "#F3F3F5", "#FFFFFFE0"};
        case OverlayTheme::Neutral:
            return {"#1A1A1CE0", "#F7F5F0", thread ? "#FAF8F4F2" : "#FAF8F4F0", "#1B1A18", "#FFFFFFE0"};
        case OverlayTheme::IosLight:
            break;
    }
    return {"#2D5BD7F5", "#FFFFFF", thread ? "#ECECEFF5" : "#F6F6F8ED", thread ? "#151517" : "#141416",
            "#FFFFFFE0"};
}

struct ColorKey {
    std::string_view key;
    std::optional<std::string> OverlayStyle::*member;
    std::string_view thread_property;
    std::string_view notification_property;
};

constexpr std::array<ColorKey, 5> kColors{{
    {"sent_bg", &OverlayStyle::sent_bg, "--sent-bg", "--sent-bg"},
    {"sent_fg", &OverlayStyle::sent_fg, "--sent-fg", "--sent-fg"},
    {"received_bg", &OverlayStyle::received_bg, "--recv-bg", "--card-bg"},
    {"received_fg", &OverlayStyle::received_fg, "--recv-fg", "--card-fg"},
    {"meta_fg", &OverlayStyle::meta_fg, "--label", "--label"},
}};

// Inclusive range test that a NaN fails.
bool within(double value, double low, double high) { return value >= low && value <= high; }

// Beyond the controls the debug form escapes, a style value in a message
// shows no invisible, separator or combining character raw, so a stray
// zero-width character in a color is seen.
bool shown_as_is(char32_t c) {
    if (c == ' ') return true;
    const auto ch = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(ch, UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(ch)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

OverlayStyle resolved_style(const OverlayTextSpec& spec) {
    const ThemeColors theme = theme_colors(spec.theme, spec.kind);
    const OverlayStyle given = spec.style.value_or(OverlayStyle{});
    OverlayStyle out;
    out.sent_bg = given.sent_bg.value_or(theme.sent_bg);
    out.sent_fg = given.sent_fg.value_or(theme.sent_fg);
    out.received_bg = given.received_bg.value_or(theme.received_bg);
    out.received_fg = given.received_fg.value_or(theme.received_fg);
    out.meta_fg = given.meta_fg.value_or(theme.meta_fg);
    out.font_scale = given.font_scale.value_or(1.0);
    return out;
}

std::optional<std::string> invalid(const OverlayTextSpec& spec) {
    if (spec.style) {
        for (const ColorKey& color : kColors) {
            const auto& value = (*spec.style).*(color.member);
            if (value && !is_hex_color(*value)) {
                return "style." + std::string(color.key) + " " + overlay_layer_style::quoted(*value) +
                       " is not a hex color (#RGB, #RRGGBB or #RRGGBBAA)";
            }
        }
        if (spec.style->font_scale && !within(*spec.style->font_scale, 0.5, 2)) {
            return "style.font_scale must be within 0.5..2";
        }
    }
    if (spec.layout) {
        if (const auto& w = spec.layout->max_width; w && !(*w > 0 && *w <= 1)) {
            return "layout.max_width must be a share of the frame's width (0..1]";
        }
        if (spec.layout->spacing && !within(*spec.layout->spacing, 0.5, 2)) {
            return "layout.spacing must be within 0.5..2";
        }
    }
    return std::nullopt;
}

std::string css_vars(const OverlayTextSpec& spec) {
    std::string out;
    if (!spec.style) return out;
    const bool thread = spec.kind == OverlayKind::MessageThread;
    for (const ColorKey& color : kColors) {
        if (const auto& value = (*spec.style).*(color.member)) {
            out += ';';
            out += thread ? color.thread_property : color.notification_property;
            out += ':';
            out += *value;
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    return utils::debug_quoted_escaping(text, [](char32_t c) { return !shown_as_is(c); });
}

}  // namespace tavik::overlay_layer_style
