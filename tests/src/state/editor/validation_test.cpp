#include "state/editor/validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/state/editor/planner_test_support.hpp"
#include "state/editor/media_effect_support.hpp"

namespace tavik::state::editor {
namespace {

using planner_test::outcome;

std::string bad_color(const std::string& text) {
    return "Invalid hex color: " + text + ". Expected #RGB, #RRGGBB, or #RRGGBBAA";
}

TEST(HexColorValidation, ThreeSixOrEightDigitsAfterTheHash) {
    for (const char* good : {"#fff", "#FFAA00", "#ffaa0080", "#0aF", "#000000"}) {
        EXPECT_EQ(outcome(validate_hex_color(good)), "ok") << good;
    }
    for (const std::string bad : {"#ffaa", "fff", "#ggg", "", "#", "#ffaa008", "#ffaa00800", "ffaa00", "#ff aa0",
                                  "#fffé", "##fff"}) {
        EXPECT_EQ(outcome(validate_hex_color(bad)), bad_color(bad)) << bad;
    }
}

TEST(TextStrokeValidation, ColourThenWidth) {
    const auto stroke = [](std::string color, double width) {
        return std::optional<types::clip::TextStroke>(types::clip::TextStroke{std::move(color), width, {}});
    };
    struct Case {
        std::optional<types::clip::TextStroke> stroke;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "ok"},
        {stroke("#000", 0), "ok"},
        {stroke("#000000", 100), "ok"},
        {stroke("#000000", 100.5), "Stroke width 100.5 out of range [0, 100]"},
        {stroke("#000000", -1), "Stroke width -1 out of range [0, 100]"},
        {stroke("#000000", 0.1 + 100), "Stroke width 100.1 out of range [0, 100]"},
        {stroke("#000000", 1e21), "Stroke width 1000000000000000000000 out of range [0, 100]"},
        {stroke("#000000", NAN), "Stroke width NaN out of range [0, 100]"},
        // The colour is checked first and its refusal returned unchanged.
        {stroke("black", 400), bad_color("black")},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_text_stroke(c.stroke)), c.expected);
}

TEST(AudioTrackRule, OnlyAudioTracksCarryAudioEffects) {
    EXPECT_EQ(outcome(require_audio_track(types::TrackType::Audio)), "ok");
    for (auto type : {types::TrackType::Video, types::TrackType::Caption, types::TrackType::Subtitle}) {
        EXPECT_EQ(outcome(require_audio_track(type)), "Cannot add audio effects to non-audio tracks");
    }
}

}  // namespace
}  // namespace tavik::state::editor
