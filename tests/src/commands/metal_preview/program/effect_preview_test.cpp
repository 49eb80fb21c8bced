// The Effect Controls still: which scales it takes, the square-pixel size it
// answers at, and a malformed id refused through the dispatcher.

#include "commands/metal_preview/program/effect_preview.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::metal_preview::program::effect_preview {
namespace {

constexpr const char* kGeometry = "Playback error: invalid Effect Controls preview geometry or scale {}; expected Full, 1/2, 1/4, or 1/8";

std::string geometry_text(const std::string& scale) {
    std::string text = kGeometry;
    text.replace(text.find("{}"), 2, scale);
    return text;
}

TEST(EffectPreviewSize, ScalesGiveSquarePixelSizesRoundedAndAtLeastOne) {
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<double> scale;
        PreviewSize size;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, std::nullopt, {1920, 1080}},
        {1920, 1080, 1.0, 0.5, {960, 540}},
        // 1920 × 1.333 × 0.25 = 639.84.
        {1920, 1080, 1.333, 0.25, {640, 270}},
        {3840, 2160, 1.0, 0.125, {480, 270}},
        {720, 1, 1.0, 0.125, {90, 1}},
        {1, 1, 1.0, 0.125, {1, 1}},
        // Just off 0.5 by one unit in the last place: taken as 0.5.
        {100, 100, 1.0, 0.5000000000000001, {50, 50}},
        // 5 × 0.5 = 2.5 rounds away from zero.
        {5, 5, 1.0, 0.5, {3, 3}},
    };
    for (const Case& c : cases) {
        auto size = preview_size(c.width, c.height, c.aspect, c.scale);
        ASSERT_TRUE(size) << c.width << " " << c.scale.value_or(1);
        EXPECT_EQ(*size, c.size) << c.width << " " << c.scale.value_or(1);
    }
}

TEST(EffectPreviewSize, OtherScalesAndBadGeometryAreRefusedNamingTheScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<double> scale;
        std::string shown;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 0.3, "0.3"},
        {1920, 1080, 1.0, 2.0, "2"},
        {1920, 1080, 0.0, std::nullopt, "1"},
        {1920, 1080, nan, 0.5, "0.5"},
        {1920, 1080, -1.0, 0.5, "0.5"},
        {0, 1080, 1.0, 0.5, "0.5"},
        {1920, 0, 1.0, std::nullopt, "1"},
        {4294967295u, 1, 2.0, std::nullopt, "1"},
    };
    for (const Case& c : cases) {
        auto size = preview_size(c.width, c.height, c.aspect, c.scale);
        ASSERT_FALSE(size) << c.shown;
        EXPECT_EQ(size.error().to_string(), geometry_text(c.shown));
    }
    EXPECT_EQ(preview_scale(0.25 + 1e-9), std::nullopt);
    EXPECT_EQ(preview_scale(0.125), 0.125);
}

TEST(EffectPreviewCommand, AMalformedSequenceIdFailsBeforeAnyRender) {
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::Recorder r;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(
        "render_effect_preview_frame", nlohmann::json{{"sequenceId", "not-a-uuid"}, {"timeSecs", 1.0}}, "main", &app, r)));
    const std::string answer = ipc::testing::show(r.wait());
    EXPECT_TRUE(answer.starts_with("error:{\"code\":\"PlaybackError\",\"details\":\"invalid sequence_id: ")) << answer;
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::effect_preview
