#include "types/caption/caption_color.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavik::types::caption {
namespace {

constexpr const char* kNone = nullptr;

struct Case {
    const char* input;
    const char* expected;  // kNone: no result
};

void expect_table(const char* what, std::optional<std::string> (*convert)(std::string_view),
                  std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(what) + " of \"" + c.input + "\"");
        const auto got = convert(c.input);
        if (c.expected == kNone) {
            EXPECT_EQ(got, std::nullopt);
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.expected));
        }
    }
}

template <std::string (*F)(std::string_view)>
std::optional<std::string> always(std::string_view text) {
    return F(text);
}

TEST(CaptionColor, NormalizeImportedAssColor) {
    expect_table("normalize_imported_ass_color", &normalize_imported_ass_color,
                 {
                     {"&H00FFFFFF", "#FFFFFFFF"},
                     {"&H80000000&", "#7F000000"},
                     {"&hff", "#FF0000FF"},
                     {"#ff0000", "#FFFF0000"},
                     {"ff0000", kNone},
                     {"&H", kNone},
                     {"&H123456789", kNone},
                     // Surrounding Unicode white space (here U+3000) is ignored,
                     // white space inside is not.
                     {"  &H00ffffff&  ", "#FFFFFFFF"},
                     {"\xE3\x80\x80&H00ffffff\xE3\x80\x80", "#FFFFFFFF"},
                     {"&H 00FFFFFF", kNone},
                     {"&H00FFFFFF&&&", "#FFFFFFFF"},
                     {"&H&", kNone},
                     {"&HFF", "#FF0000FF"},
                     {"&H000000000", kNone},
                     {"&H-1", kNone},
                     {"&H\xC3\xA9", kNone},
                     // A "#" colour is read only in the stored form.
                     {"#1234567", kNone},
                     {"#12345G", kNone},
                     {"#80aabbcc", "#80AABBCC"},
                     {"", kNone},
                 });
}

TEST(CaptionColor, CaptionColorToAss) {
    expect_table("caption_color_to_ass", &always<caption_color_to_ass>,
                 {
                     {"#FFFFFFFF", "&H00FFFFFF"},
                     {"#80000000", "&H7F000000"},
                     {"&hff", "&H000000FF"},
                     {" red ", "red"},
                     {"#80aabbcc", "&H7FAABBCC"},
                     {"#0000FF", "&H000000FF"},
                     {"&H00ffffff&&", "&H00FFFFFF"},
                     {"#1234567", "#1234567"},
                 });
}

TEST(CaptionColor, AssHexToRgba) {
    expect_table("ass_hex_to_rgba", &always<ass_hex_to_rgba>,
                 {
                     {"&H00FFFFFF", "#FFFFFF"},
                     {"&H000000FF", "#FF0000"},
                     {"#80000000", "#00000080"},
                     {"#FF0000", "#0000FF"},
                     {"red", "#FFFFFF"},
                     {"&H80112233", "#3322117F"},
                     {"#FF332211", "#112233"},
                     {"", "#FFFFFF"},
                 });
}

TEST(CaptionColor, RgbaToAssHex) {
    expect_table("rgba_to_ass_hex", &always<rgba_to_ass_hex>,
                 {
                     {"#FF0000", "#FF0000FF"},
                     {"ff0000", "#FF0000FF"},
                     {"#00000080", "#80000000"},
                     {"&H00FFFFFF", "#FF000000"},
                     {" #112233 ", "#FF332211"},
                     {"##112233", "#FF000000"},
                     {"#1122334", "#FF000000"},
                 });
}

TEST(CaptionColor, CssFormSurvivesTheStoredForm) {
    for (const char* css : {"#112233", "#A1B2C3", "#a1b2c3d4", "#00000000", "#FFFFFFFE"}) {
        SCOPED_TRACE(css);
        std::string upper = css;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(ass_hex_to_rgba(rgba_to_ass_hex(css)), upper);
    }
    // The alpha digits are dropped exactly when fully opaque.
    EXPECT_EQ(ass_hex_to_rgba(rgba_to_ass_hex("#123456FF")), "#123456");
}

TEST(CaptionColor, ComponentReaders) {
    EXPECT_EQ(external_components("&HFF"), (ColorComponents{255, 0, 0, 0xFF}));
    EXPECT_EQ(external_components("&H80102030"), (ColorComponents{0x7F, 0x10, 0x20, 0x30}));
    EXPECT_EQ(external_components("#80102030"), std::nullopt);
    EXPECT_EQ(internal_components("#102030"), (ColorComponents{255, 0x10, 0x20, 0x30}));
    EXPECT_EQ(internal_components("#80102030"), (ColorComponents{0x80, 0x10, 0x20, 0x30}));
    EXPECT_EQ(internal_components("&H102030"), std::nullopt);

    EXPECT_EQ(parse_byte("x7fz", 1), std::optional<std::uint8_t>(0x7F));
    EXPECT_EQ(parse_byte("7F", 1), std::nullopt);
    EXPECT_EQ(parse_byte("7F", 2), std::nullopt);
    EXPECT_EQ(parse_byte("7F", 99), std::nullopt);
    EXPECT_EQ(parse_byte("\xC3\xA9", 0), std::nullopt);
    EXPECT_EQ(parse_byte("a\xC3\xA9", 0), std::nullopt);
}

}  // namespace
}  // namespace tavik::types::caption
