#include "effect_filters/effect_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::mlt_engine::compiler {
namespace {

namespace vf = mlt::timeline::video_filter;
using types::EffectTimeRange;
using types::Time;

constexpr std::string_view kLabel = "clip c effect e";
constexpr EffectHostTiming kClip{30, 1, 90};

std::string outcome(const std::optional<EffectTimeRange>& range, EffectHostTiming host = kClip) {
    const auto w = compile_effect_window(range, host, kLabel);
    if (!w) return w.error().message();
    if (!w->scope) return "whole clip";
    return std::to_string(w->scope->start) + "+" + std::to_string(w->scope->length);
}

TEST(EffectWindow, RangesBecomeFramesOfTheClipRate) {
    struct Case {
        std::optional<EffectTimeRange> range;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "whole clip"},
        {EffectTimeRange{Time{1, 1}, Time{2, 1}}, "30+30"},
        {EffectTimeRange{Time{0, 1}, Time{3, 1}}, "0+90"},  // ends exactly at the clip's end
        {EffectTimeRange{Time{1, 60}, Time{1, 1}}, "1+29"},  // half a frame rounds up
        {EffectTimeRange{Time{1, 1}, Time{1, 1}},
         "MLT migration does not yet support video effect range (clip c effect e)"},
        {EffectTimeRange{Time{2, 1}, Time{1, 1}},
         "MLT migration does not yet support video effect range (clip c effect e)"},
        {EffectTimeRange{Time{0, 1}, Time{91, 30}},
         "MLT migration does not yet support video effect range (clip c effect e)"},
        {EffectTimeRange{Time{-1, 1}, Time{1, 1}},
         "video effect range start is outside Tavik's frame range: Time { num: -1, den: 1 }"},
        {EffectTimeRange{Time{0, 1}, Time{-1, 2}},
         "video effect range end is outside Tavik's frame range: Time { num: -1, den: 2 }"},
        {EffectTimeRange{Time{0, 1}, Time{200000000, 1}},
         "video effect range end is outside Tavik's frame range: Time { num: 200000000, den: 1 }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.range), c.expected) << (c.range ? types::to_debug_string(*c.range) : "none");
    }
}

TEST(EffectWindow, ControlsRunOnTheScopeClock) {
    const auto scoped = compile_effect_window(EffectTimeRange{Time{1, 1}, Time{2, 1}}, EffectHostTiming{24000, 1001, 240},
                                              kLabel);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->start_frame, 24u);
    EXPECT_EQ(scoped->control_timing.frame_rate_num, 24000u);
    EXPECT_EQ(scoped->control_timing.frame_rate_den, 1001u);
    EXPECT_EQ(scoped->control_timing.length_frames, 24u);

    const auto whole = compile_effect_window(std::nullopt, kClip, kLabel);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->start_frame, 0u);
    EXPECT_EQ(whole->control_timing.length_frames, 90u);
}

TEST(EffectWindow, OnlyTheEffectsOwnFiltersAreWrapped) {
    std::vector<mlt::timeline::VideoFilterSpec> filters{vf::Median{1}, vf::Posterize{4}, vf::FindEdges{0.5}};
    EffectWindow window{EffectScope{10, 20}, EffectHostTiming{30, 1, 20}, 10};
    scope_new_filters(filters, 1, window);
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[0].is<vf::Median>());
    const auto* first = filters[1].as<vf::Ranged>();
    const auto* second = filters[2].as<vf::Ranged>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->start, 10u);
    EXPECT_EQ(first->duration, 20u);
    EXPECT_TRUE(first->filter->is<vf::Posterize>());
    EXPECT_TRUE(second->filter->is<vf::FindEdges>());

    // Nothing new, or no scope: nothing changes.
    auto before = filters;
    scope_new_filters(filters, 3, window);
    EXPECT_EQ(filters, before);
    scope_new_filters(filters, 0, EffectWindow{std::nullopt, EffectHostTiming{30, 1, 90}, 0});
    EXPECT_EQ(filters, before);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
