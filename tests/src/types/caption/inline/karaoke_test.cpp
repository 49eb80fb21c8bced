#include "types/caption/inline/karaoke.hpp"

#include <gtest/gtest.h>

#include "types/caption/inline/transform_timing.hpp"

namespace tavik::types::caption::inline_tags {
namespace {

using Mode = CaptionKaraokeMode;

TEST(KaraokeTags, Readings) {
    struct Case {
        const char* tag;
        std::optional<KaraokeTag> reading;
    };
    const Case cases[] = {
        {"k50", KaraokeSpan{Mode::Step, 500}},
        {"K50", KaraokeSpan{Mode::Sweep, 500}},
        {"kf50", KaraokeSpan{Mode::Sweep, 500}},
        {"ko50", KaraokeSpan{Mode::Outline, 500}},
        {"k", KaraokeSpan{Mode::Step, 1000}},
        {"kf", KaraokeSpan{Mode::Sweep, 1000}},
        {"k 2.5 ", KaraokeSpan{Mode::Step, 25}},
        {"k-10", KaraokeSpan{Mode::Step, -100}},
        {"kt120", KaraokeStart{1200}},
        {"kt", KaraokeStart{0}},
        {"kx", std::nullopt},
        {"k5x", std::nullopt},
        {"kfoo", std::nullopt},
        {"ktx", std::nullopt},
        {"k1e999", std::nullopt},
        {"knan", std::nullopt},
        {"", std::nullopt},
        {"b1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(parse_karaoke_tag(c.tag), c.reading);
    }
}

TEST(KaraokeTags, WholeTextDetection) {
    EXPECT_TRUE(has_ass_inline_karaoke("{\\k20}word"));
    EXPECT_TRUE(has_ass_inline_karaoke("x{\\b1}{\\kt5}"));
    EXPECT_FALSE(has_ass_inline_karaoke("\\k20"));
    EXPECT_FALSE(has_ass_inline_karaoke("{\\k20"));
    EXPECT_FALSE(has_ass_inline_karaoke("{\\kx}"));

    EXPECT_TRUE(has_ass_inline_transform("{\\t(0,100,\\fs20)}"));
    EXPECT_TRUE(has_ass_inline_transform("{\\t (\\fs20)}"));
    EXPECT_TRUE(has_ass_inline_transform("{\\t(}"));
    EXPECT_FALSE(has_ass_inline_transform("{\\t}"));
    EXPECT_FALSE(has_ass_inline_transform("{\\tx(\\fs20)}"));
    EXPECT_FALSE(has_ass_inline_transform("{\\fs20}"));
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
