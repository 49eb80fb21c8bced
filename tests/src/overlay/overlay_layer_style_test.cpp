// Theme colours for what a description leaves open, the checks of explicit values
// with their messages, and the custom properties that carry overrides.

#include "overlay/overlay_layer_style.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::overlay_layer_style {
namespace {

using overlay_layer::OverlayKind;
using overlay_layer::OverlayLayout;
using overlay_layer::OverlayStyle;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;

OverlayTextSpec spec_of(OverlayTheme theme, OverlayKind kind, std::optional<OverlayStyle> style = std::nullopt,
                        std::optional<OverlayLayout> layout = std::nullopt) {
    OverlayTextSpec spec;
    spec.kind = kind;
    spec.fps = 30;
    spec.theme = theme;
    spec.style = std::move(style);
    spec.layout = std::move(layout);
    return spec;
}

std::vector<std::string> colors(const OverlayStyle& s) {
    return {*s.sent_bg, *s.sent_fg, *s.received_bg, *s.received_fg, *s.meta_fg};
}

TEST(OverlayStyleResolution, ThemeDefaultsFillWhatTheSpecLeavesOpen) {
    struct Case {
        OverlayTheme theme;
        OverlayKind kind;
        std::vector<std::string> expected;
    };
    const auto thread = OverlayKind::MessageThread;
    const auto banners = OverlayKind::MessageNotification;
    const Case cases[] = {
        {OverlayTheme::IosLight, thread, {"#2D5BD7F5", "#FFFFFF", "#ECECEFF5", "#151517", "#FFFFFFE0"}},
        {OverlayTheme::IosLight, banners, {"#2D5BD7F5", "#FFFFFF", "#F6F6F8ED", "#141416", "#FFFFFFE0"}},
        {OverlayTheme::IosDark, thread, {"#3A63C9F2", "#FFFFFF", "#2C2C30F2", "#F3F3F5", "#FFFFFFE0"}},
        {OverlayTheme::IosDark, banners, {"#3A63C9F2", "#FFFFFF", "#222226ED", "#F3F3F5", "#FFFFFFE0"}},
        {OverlayTheme::Neutral, thread, {"#1A1A1CE0", "#F7F5F0", "#FAF8F4F2", "#1B1A18", "#FFFFFFE0"}},
        {OverlayTheme::Neutral, banners, {"#1A1A1CE0", "#F7F5F0", "#FAF8F4F0", "#1B1A18", "#FFFFFFE0"}},
    };
    for (const Case& c : cases) {
        const OverlayStyle s = resolved_style(spec_of(c.theme, c.kind));
        EXPECT_EQ(colors(s), c.expected) << overlay_layer::name(c.theme) << " " << overlay_layer::name(c.kind);
        EXPECT_EQ(s.font_scale, 1.0);
    }
    // Explicit values are taken unchanged, checked or not.
    const OverlayStyle s = resolved_style(spec_of(OverlayTheme::IosDark, thread,
                                                  OverlayStyle{.sent_bg = "nope", .received_fg = "#123",
                                                               .font_scale = 9.0}));
    EXPECT_EQ(colors(s), (std::vector<std::string>{"nope", "#FFFFFF", "#2C2C30F2", "#123", "#FFFFFFE0"}));
    EXPECT_EQ(s.font_scale, 9.0);
}

TEST(OverlayStyleResolution, ColoursAreHashAndThreeFourSixOrEightHexDigits) {
    const auto check = [](const char* colour) {
        return invalid(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread, OverlayStyle{.received_fg = colour}));
    };
    for (const char* good : {"#abc", "#ABCD", "#a1B2c3", "#0123456f", "#FFF", "#0a0B0c0D"}) {
        EXPECT_EQ(check(good), std::nullopt) << good;
    }
    for (const char* bad : {"#abcde", "#abcdef1", "", "#", "abc", "#abg", " #abc", "#abc ", "#0123456789", "##ab",
                            "#ab\xC3\xA9", "\xEF\xBC\x83" "abc"}) {
        EXPECT_EQ(check(bad), "style.received_fg " + quoted(bad) + " is not a hex color (#RGB, #RRGGBB or #RRGGBBAA)")
            << bad;
    }
}

TEST(OverlayStyleResolution, TheFirstBrokenValueIsReported) {
    using O = std::optional<OverlayStyle>;
    using L = std::optional<OverlayLayout>;
    struct Case {
        O style;
        L layout;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {OverlayStyle{}, OverlayLayout{}, std::nullopt},
        {OverlayStyle{.sent_fg = "abc"}, std::nullopt,
         R"(style.sent_fg "abc" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        // Quotes, backslashes, controls and combining marks are escaped.
        {OverlayStyle{.meta_fg = "a\"b\\c\td\n\x01" "e\xCC\x81"}, std::nullopt,
         R"(style.meta_fg "a\"b\\c\td\n\u{1}e\u{301}" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        {OverlayStyle{.meta_fg = "é"}, std::nullopt,
         R"(style.meta_fg "é" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        // Colours are checked before the scale, the style before the layout.
        {OverlayStyle{.received_bg = "#12", .font_scale = 5.0}, std::nullopt,
         R"(style.received_bg "#12" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        {OverlayStyle{.meta_fg = "red"}, OverlayLayout{.spacing = 9.0},
         R"(style.meta_fg "red" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        {OverlayStyle{.sent_bg = "#1", .sent_fg = "#2"}, std::nullopt,
         R"(style.sent_bg "#1" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        {OverlayStyle{.font_scale = 0.5}, std::nullopt, std::nullopt},
        {OverlayStyle{.font_scale = 2.0}, std::nullopt, std::nullopt},
        {OverlayStyle{.font_scale = 0.49}, std::nullopt, "style.font_scale must be within 0.5..2"},
        {OverlayStyle{.font_scale = 2.01}, std::nullopt, "style.font_scale must be within 0.5..2"},
        {std::nullopt, OverlayLayout{.max_width = 1.0}, std::nullopt},
        {std::nullopt, OverlayLayout{.max_width = 0.0},
         "layout.max_width must be a share of the frame's width (0..1]"},
        {std::nullopt, OverlayLayout{.max_width = 1.0001},
         "layout.max_width must be a share of the frame's width (0..1]"},
        {std::nullopt, OverlayLayout{.max_width = 2.0, .spacing = 9.0},
         "layout.max_width must be a share of the frame's width (0..1]"},
        {std::nullopt, OverlayLayout{.spacing = 0.5}, std::nullopt},
        {std::nullopt, OverlayLayout{.spacing = 2.0}, std::nullopt},
        {std::nullopt, OverlayLayout{.spacing = 0.4}, "layout.spacing must be within 0.5..2"},
        {std::nullopt, OverlayLayout{.align = overlay_layer::OverlayAlign::Right}, std::nullopt},
        {std::nullopt, OverlayLayout{.spacing = std::nan("")}, "layout.spacing must be within 0.5..2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invalid(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread, c.style, c.layout)), c.message);
    }
}

TEST(OverlayStyleResolution, CssVariablesNameTheReceivedColoursByKind) {
    const OverlayStyle all{.sent_bg = "#1", .sent_fg = "#2", .received_bg = "#3", .received_fg = "#4", .meta_fg = "#5"};
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread, all)),
              ";--sent-bg:#1;--sent-fg:#2;--recv-bg:#3;--recv-fg:#4;--label:#5");
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::IosLight, OverlayKind::MessageNotification, all)),
              ";--sent-bg:#1;--sent-fg:#2;--card-bg:#3;--card-fg:#4;--label:#5");
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::Neutral, OverlayKind::MessageNotification,
                               OverlayStyle{.received_bg = "#abc", .meta_fg = "#def"})),
              ";--card-bg:#abc;--label:#def");
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread, OverlayStyle{.sent_bg = "#112233"})),
              ";--sent-bg:#112233");
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread, OverlayStyle{.font_scale = 1.5})),
              "");
    EXPECT_EQ(css_vars(spec_of(OverlayTheme::IosLight, OverlayKind::MessageThread)), "");
}

}  // namespace
}  // namespace tavik::overlay_layer_style
