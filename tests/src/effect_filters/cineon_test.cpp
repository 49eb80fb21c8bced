#include "effect_filters/cineon.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::AutomationCurve;
using mlt::timeline::AutomationPoint;
using mlt::timeline::video_filter::CineonConverter;
using CineonParams = types::effect_kind::CineonConverter;

const std::string kTenBitOrder =
    "MLT migration does not yet support " + in_context("Cineon 10-bit black/white point ordering");
const std::string kInternalOrder =
    "MLT migration does not yet support " + in_context("Cineon internal black/white point ordering");

TEST(Cineon, EdgeCases) {
    const std::string range_error = "Cineon Converter parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        CineonParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"defaults", CineonParams{}, {}, "<ok>"},
        {"10-bit black equal to white", with([](CineonParams& p) { p.ten_bit_black_point = 685; }), {}, kTenBitOrder},
        {"10-bit black 95, white 685", with([](CineonParams& p) { p.ten_bit_black_point = 95; }), {}, "<ok>"},
        {"internal black equal to white", with([](CineonParams& p) { p.internal_black_point = 1; }), {},
         kInternalOrder},
        {"10-bit pair before internal pair",
         with([](CineonParams& p) { p.internal_black_point = 1; p.ten_bit_white_point = 90; }), {}, kTenBitOrder},
        {"white curve dips to the black point at a keyframe", CineonParams{},
         {{"ten_bit_white_point", keys({key(0, 1, 685.0), key(1, 1, 95.0), key(2, 1, 685.0)})}}, kTenBitOrder},
        {"white curve stays above", CineonParams{},
         {{"ten_bit_white_point", keys({key(0, 1, 685.0), key(1, 1, 96.0), key(2, 1, 685.0)})}}, "<ok>"},
        {"conversion type 3 before any channel", with([](CineonParams& p) { p.conversion_type = 3; }),
         {{"bogus", fixed(0)}}, "MLT migration does not yet support " + in_context("Cineon conversion type")},
        {"conversion type 2", with([](CineonParams& p) { p.conversion_type = 2; }), {}, "<ok>"},
        {"foreign channel", CineonParams{}, {{"conversion_type", fixed(1)}},
         "MLT migration does not yet support Cineon Converter animation channel (" + std::string(kContext) +
             " channel conversion_type)"},
        {"gamma below 0.01", with([](CineonParams& p) { p.gamma = 0.001; }), {},
         range_error + "static value 0.001 is outside allowed range 0.01..=100"},
        {"10-bit white starts at 1", with([](CineonParams& p) { p.ten_bit_white_point = 0; }), {},
         range_error + "static value 0 is outside allowed range 1..=1023"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_cineon(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(Cineon, CarriesTheSixControlsAndTheConversion) {
    CineonParams params;
    params.conversion_type = 1;
    params.highlight_rolloff = 20;
    const types::AnimationMap animations{{"gamma", keys({key(0, 1, 1.0), key(1, 1, 2.2)})}};
    auto compiled = compile_cineon(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<CineonConverter>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->conversion_type, 1u);
    EXPECT_EQ(filter->ten_bit_black_point.value, 95.0);
    EXPECT_EQ(filter->ten_bit_white_point.value, 685.0);
    EXPECT_EQ(filter->internal_white_point.value, 1.0);
    EXPECT_EQ(filter->highlight_rolloff.value, 20.0);
    EXPECT_EQ(filter->gamma.value, 1.0);
    ASSERT_TRUE(filter->gamma.curve);
}

ScalarControl curve(double value, std::vector<AutomationPoint> points) {
    return ScalarControl{value, AutomationCurve{std::move(points)}};
}

TEST(Cineon, OrderingIsCheckedWhereverTheCurvesCanCross) {
    const struct {
        const char* name;
        ScalarControl black;
        ScalarControl white;
        bool ordered;
    } cases[] = {
        {"static, ordered", ScalarControl{0.2, {}}, ScalarControl{0.8, {}}, true},
        {"static, equal", ScalarControl{0.5, {}}, ScalarControl{0.5, {}}, false},
        // A held white drops below black at frame 10 and stays there.
        {"hold step below", ScalarControl{0.5, {}}, curve(1.0, {{0, 1.0, 0}, {10, 0.4, 0}}), false},
        // Linear white between 1.0 and 0.6 never reaches a black of 0.5.
        {"linear ramp above", ScalarControl{0.5, {}}, curve(1.0, {{0, 1.0, 1}, {10, 0.6, 1}}), true},
        // Black rises linearly to 0.9 at frame 20; a held white of 0.8 is
        // crossed at the last point.
        {"black rises past a held white", curve(0.1, {{0, 0.1, 1}, {20, 0.9, 1}}), ScalarControl{0.8, {}}, false},
        // Before its first point a curve holds the static value.
        {"static value before the first point", ScalarControl{0.5, {}}, curve(0.4, {{30, 0.4, 1}, {60, 1.0, 1}}),
         false},
        // Points past the clock's end still count.
        {"point past the end", ScalarControl{0.5, {}}, curve(1.0, {{0, 1.0, 0}, {200, 0.1, 0}}), false},
    };
    for (const auto& c : cases) {
        auto result = ensure_ordered_controls(c.black, c.white, 90, "ordering", kContext);
        EXPECT_EQ(result.has_value(), c.ordered) << c.name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
