#include "types/caption/projection_fade.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/clip/caption_clip.hpp"

namespace tavik::types::caption::projection_fade {
namespace {

TEST(ProjectionFadeTest, FadeColorCombinesTransparencies) {
    struct Case {
        std::string in;
        std::uint32_t alpha;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"#FF8800", 255, "#FF880000"},
        {"#FF8800", 128, "#FF88007F"},
        {"#FF8800", 1, "#FF8800FE"},
        {"#00000080", 128, "#00000040"},
        {"#00000080", 255, "#00000000"},
        {"#ffffff", 255, "#ffffff00"},      // colour digits keep their case
        {"#ABCDEFff", 128, "#ABCDEF7F"},   // opacity digits are rewritten upper-case
        {"#000000FF", 0, "#000000"},       // nothing combined: an opaque colour drops its byte
        {"#00000000", 0, "#00000000"},     // fully transparent stays so
        {"red", 255, "red"},
        {"#FFF", 255, "#FFF"},
        {"#GG0000", 255, "#GG0000"},
        {"#FF88001", 255, "#FF88001"},
        {"FF8800", 255, "FF8800"},
        {"", 255, ""},
    };
    for (const Case& c : cases) {
        std::string color = c.in;
        fade_color(color, c.alpha);
        EXPECT_EQ(color, c.out) << c.in << " faded with " << c.alpha;
    }
}

clip::CaptionClip colourful_clip() {
    clip::CaptionClip clip;
    clip.font_color = "#FFFFFF";
    CaptionTextRun plain;
    plain.font_color = "#112233";
    CaptionTextRun full = plain;
    full.outline_color = "#445566";
    full.shadow_color = "#77889980";
    full.karaoke = CaptionKaraoke{};
    full.karaoke->secondary_color = "#0000FF";
    clip.text_runs = {plain, full};
    clip.stroke = clip::TextStroke{"#000000", 2, clip::StrokePosition::Outer};
    clip.extra_strokes = {{"#101010", 1, clip::StrokePosition::Outer}, {"#202020", 3, clip::StrokePosition::Outer}};
    clip.shadow = clip::TextShadow{"#00000080", 2, 2, 0};
    clip.background = clip::TextBackground{"#141414CC", 4, 0};
    return clip;
}

TEST(ProjectionFadeTest, ApplyAssFadeReachesEveryColourOrNone) {
    for (int alpha : {0, -1, -255}) {
        clip::CaptionClip clip = colourful_clip();
        apply_ass_fade(clip, alpha);
        EXPECT_EQ(clip, colourful_clip()) << alpha;
    }
    clip::CaptionClip clip = colourful_clip();
    apply_ass_fade(clip, 255);
    std::vector<std::string> colours = {clip.font_color,
                                        clip.text_runs[0].font_color,
                                        clip.text_runs[1].font_color,
                                        *clip.text_runs[1].outline_color,
                                        *clip.text_runs[1].shadow_color,
                                        clip.text_runs[1].karaoke->secondary_color,
                                        clip.stroke->color,
                                        clip.extra_strokes[0].color,
                                        clip.extra_strokes[1].color,
                                        clip.shadow->color,
                                        clip.background->color};
    for (const std::string& c : colours) EXPECT_EQ(c.substr(7), "00") << c;
    EXPECT_FALSE(clip.text_runs[0].outline_color);  // absent colours stay absent
}

}  // namespace
}  // namespace tavik::types::caption::projection_fade
