// The creative stage: looks, divisors, and what counts as no change.

#include "effect_filters/creative_filters.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace vf = mlt::timeline::video_filter;

using testing::clock30;
using testing::fixed;

types::ColorOps with_creative(types::Creative creative) {
    types::ColorOps grade;
    grade.creative = std::move(creative);
    return grade;
}

TEST(CompileCreativeFilters, LooksAreRefusedUnlessHeldAtZeroIntensity) {
    types::Creative look;
    look.look = "Film Noir";
    auto refused = compile_creative_filters(with_creative(look), "clip", clock30());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "MLT migration does not yet support Creative Look preset (clip)");

    look.intensity = fixed(0);
    auto ignored = compile_creative_filters(with_creative(look), "clip", clock30());
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(*ignored) << "the look has no effect and nothing else is set";

    types::Creative blank;
    blank.look = "  ";
    EXPECT_TRUE(compile_creative_filters(with_creative(blank), "clip", clock30())) << "a blank name is no look";

    types::Creative too_intense;
    too_intense.intensity = fixed(250);
    auto bad = compile_creative_filters(with_creative(too_intense), "clip", clock30());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "Creative Look intensity is invalid (clip): static value 250 is outside allowed range 0..=200");
}

TEST(CompileCreativeFilters, DivisorsAndDefaults) {
    types::Creative c;
    c.sharpen = fixed(100);
    c.faded_film = fixed(40);
    c.vibrance = fixed(-20);
    c.shadow_tint = types::LumetriTint{fixed(200), fixed(30)};
    auto out = compile_creative_filters(with_creative(c), "clip", clock30());
    ASSERT_TRUE(out && *out) << (out ? "" : out.error().message());
    const auto* f = (*out)->as<vf::CreativeAdjustments>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sharpen.value, 5);
    EXPECT_EQ(f->faded_film.value, 0.4);
    EXPECT_EQ(f->vibrance.value, -0.2);
    EXPECT_EQ(f->saturation.value, 1) << "absent saturation is 100, i.e. 1";
    EXPECT_EQ(f->shadow_hue.value, 200);
    EXPECT_EQ(f->shadow_saturation.value, 0.3);
    EXPECT_EQ(f->highlight_hue.value, 0);
    EXPECT_EQ(f->highlight_saturation.value, 0);
}

TEST(CompileCreativeFilters, TintHuesAloneChangeNothing) {
    types::Creative c;
    c.shadow_tint = types::LumetriTint{fixed(120), std::nullopt};
    c.highlight_tint = types::LumetriTint{fixed(300), fixed(0)};
    c.saturation = fixed(100);
    auto out = compile_creative_filters(with_creative(c), "clip", clock30());
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    EXPECT_FALSE(*compile_creative_filters(types::ColorOps{}, "clip", clock30()));
}

TEST(CompileCreativeFilters, EditorRangesComeFirst) {
    types::Creative c;
    c.saturation = fixed(150);
    auto ok = compile_creative_filters(with_creative(c), "clip", clock30());
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ((*ok)->as<vf::CreativeAdjustments>()->saturation.value, 1.5);

    c.saturation = fixed(250);
    auto bad = compile_creative_filters(with_creative(c), "clip", clock30());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "Creative Saturation is invalid (clip): static value 250 is outside allowed range 0..=200");

    types::Creative hue;
    hue.highlight_tint = types::LumetriTint{fixed(400), fixed(10)};
    auto bad_hue = compile_creative_filters(with_creative(hue), "clip", clock30());
    ASSERT_FALSE(bad_hue);
    EXPECT_NE(bad_hue.error().message().find("Creative Highlight Tint hue"), std::string::npos);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
