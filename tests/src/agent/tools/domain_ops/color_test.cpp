// The colour grade of set_color_grade: the ranges and their messages (the
// value received, the scale, what it is not), the clip kinds with a grade,
// how the given values are laid onto the stored grade, and the runner.

#include "agent/tools/domain_ops/color.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/clip/special.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {
namespace {

using state::editor::clip_fixture::media;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;

const std::string kRejected = "Agent tool rejected: ";

std::string grade_refusal(const SetColorGradeArgs& args) {
    const auto checked = check_grade(args);
    return checked ? "" : checked.error().to_string();
}

SetColorGradeArgs only(void (*set)(SetColorGradeArgs&)) {
    SetColorGradeArgs args{"c"};
    set(args);
    return args;
}

TEST(ColorGradeArgs, RangesAndTheirMessages) {
    const std::string wb_tail =
        " is a relative white-balance offset from -100 to 100 (0 = neutral; positive = warmer/greener), not Kelvin "
        "\u2014 got ";
    const std::string saturation =
        "saturation is a 0..200 scale where 100 = unchanged (0 = grayscale, 200 = double) \u2014 got {}, which reads "
        "like a multiplier. For 20% more saturation use 120; for full grayscale use exactly 0.";
    const auto sat = [&](const std::string& got) {
        std::string text = saturation;
        text.replace(text.find("{}"), 2, got);
        return kRejected + text;
    };
    struct Case {
        const char* name;
        SetColorGradeArgs args;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"nothing", {"c"},
         kRejected + "no color parameters given \u2014 provide at least one of exposure, contrast, saturation, "
                     "temperature, tint, lift, gamma, gain, offset"},
        {"offset alone", only([](SetColorGradeArgs& a) { a.offset = WheelArg{200, 10, 0}; }), ""},
        {"saturation 1.2", only([](SetColorGradeArgs& a) { a.saturation = 1.2; }), sat("1.2")},
        {"saturation 0", only([](SetColorGradeArgs& a) { a.saturation = 0; }), ""},
        {"saturation 5", only([](SetColorGradeArgs& a) { a.saturation = 5; }), ""},
        {"saturation 4.99", only([](SetColorGradeArgs& a) { a.saturation = 4.99; }), sat("4.99")},
        {"saturation 200", only([](SetColorGradeArgs& a) { a.saturation = 200; }), ""},
        {"saturation 200.5", only([](SetColorGradeArgs& a) { a.saturation = 200.5; }), sat("200.5")},
        {"saturation -1", only([](SetColorGradeArgs& a) { a.saturation = -1; }), sat("-1")},
        {"exposure 4", only([](SetColorGradeArgs& a) { a.exposure = 4; }), ""},
        {"exposure -4.01", only([](SetColorGradeArgs& a) { a.exposure = -4.01; }),
         kRejected + "exposure is in EV stops from -4 to 4 (0 = unchanged; +1 doubles brightness) \u2014 got -4.01. "
                     "Typical corrections are within \u00b10.5."},
        {"kelvin", only([](SetColorGradeArgs& a) { a.temperature = 6500; }),
         kRejected + "temperature" + wb_tail + "6500. Small corrections are usually within \u00b130."},
        {"temperature before tint", only([](SetColorGradeArgs& a) { a.temperature = 150; a.tint = 150; }),
         kRejected + "temperature" + wb_tail + "150. Small corrections are usually within \u00b130."},
        {"tint before exposure", only([](SetColorGradeArgs& a) { a.tint = 150; a.exposure = 10; }),
         kRejected + "tint" + wb_tail + "150. Small corrections are usually within \u00b130."},
        {"contrast 1.5 is an offset", only([](SetColorGradeArgs& a) { a.contrast = 1.5; }), ""},
        {"contrast -100", only([](SetColorGradeArgs& a) { a.contrast = -100; }), ""},
        {"contrast 150", only([](SetColorGradeArgs& a) { a.contrast = 150; }),
         kRejected + "contrast is a relative offset from -100 to 100 (0 = unchanged), not a multiplier \u2014 got 150. "
                     "For ~5% more contrast use 5."},
    };
    for (const Case& c : cases) EXPECT_EQ(grade_refusal(c.args), c.error) << c.name;
}

TEST(ColorGradeArgs, ReadsWheelsStrictly) {
    const auto read = json::from_text<SetColorGradeArgs>(
        R"({"clip_id":"c","exposure":null,"lift":{"hue":720,"saturation":500},"gain":[10,20,30]})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(read->exposure);
    EXPECT_EQ(read->lift, (WheelArg{720, 500, 0}));
    EXPECT_EQ(read->gain, (WheelArg{10, 20, 30}));
    EXPECT_FALSE(json::from_text<SetColorGradeArgs>(R"({"clip_id":"c","lift":{"hue":1,"saturation":2,"brightness":null}})"))
        << "a wheel's brightness may be left out but not null";
    EXPECT_FALSE(json::from_text<SetColorGradeArgs>(R"({"clip_id":"c","gamma":{"hue":1}})"));
}

TEST(ColorGradeArgs, GivenValuesReplaceAndTheRestStays) {
    types::ColorOps ops;
    ops.exposure = types::Animated<double>{{{types::Time{0, 1}, 1.0, types::easing::Linear{}}}};
    ops.brightness = types::Animated<double>{{{types::Time{0, 1}, 2.0, types::easing::Linear{}}}};
    ops.lift = types::ColorWheelValue{10, 20, 30};
    ops.gamma = types::ColorWheelValue{1, 2, 3};
    ops.input_lut = "film.cube";
    SetColorGradeArgs args{"c"};
    args.exposure = 0.5;
    args.lift = WheelArg{200, 10, 0};
    const types::ColorOps out = graded(ops, args);
    EXPECT_EQ(out.exposure, (std::optional<types::AnimatableValue<double>>{types::Static<double>{0.5}}));
    EXPECT_EQ(out.brightness, ops.brightness) << "keys of what was not given stay";
    EXPECT_EQ(out.lift, (types::ColorWheelValue{200, 10, 0})) << "a wheel is replaced whole, brightness 0";
    EXPECT_EQ(out.gamma, ops.gamma);
    EXPECT_EQ(out.input_lut, ops.input_lut);
}

TEST(ColorGradeArgs, ClipKindsWithAGrade) {
    types::clip::AdjustmentLayerClip layer;
    layer.id = uid(11);
    layer.color_ops.tint = types::Static<double>{3};
    auto s = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(
        1, types::TrackType::Video,
        {media(10, 1, sec(0), sec(2)), layer, state::editor::clip_fixture::text(12, 1, sec(4), sec(6))})});
    EXPECT_TRUE(clip_color_ops(s, uid(10)));
    EXPECT_EQ(clip_color_ops(s, uid(11))->tint, layer.color_ops.tint);
    EXPECT_EQ(clip_color_ops(s, uid(12)).error().to_string(),
              kRejected + "this clip type does not support color correction");
    EXPECT_EQ(clip_color_ops(s, uid(77)).error().to_string(),
              kRejected + "clip " + uid(77).to_string() + " not found on the active sequence");
}

class SetColorGradeTool : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        auto s = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(
            1, types::TrackType::Video,
            {media(10, 1, sec(0), sec(2)), state::editor::clip_fixture::text(12, 1, sec(4), sec(6))})});
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
        });
    }
    ToolOutcome run(const nlohmann::json& args) {
        return runtime::block_on(execute_tool("set_color_grade", args.dump(), app_, state_, false));
    }
};

TEST_F(SetColorGradeTool, GradesInOneStepAndRefusesWithoutChange) {
    const auto graded_call = run({{"clip_id", uid(10).to_string()}, {"saturation", 120}, {"gamma", {{"hue", 30}, {"saturation", 5}}}});
    ASSERT_FALSE(graded_call.is_error) << graded_call.result;
    EXPECT_EQ(nlohmann::json::parse(graded_call.result), (nlohmann::json{{"clip_count", 2}, {"ok", true}}));
    const auto ops = project().sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops;
    EXPECT_EQ(ops.saturation, (std::optional<types::AnimatableValue<double>>{types::Static<double>{120}}));
    EXPECT_EQ(ops.gamma, (types::ColorWheelValue{30, 5, 0}));
    EXPECT_EQ(undo_entries(), 1u);

    const types::AnimatableValue<double> keyed =
        types::Animated<double>{{{types::Time{0, 1}, 0.0, types::easing::Linear{}}, {types::Time{1, 1}, 1.0, types::easing::Linear{}}}};
    edit([&](types::ProjectState& p) { p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops.exposure = keyed; });
    const auto before = project().sequences;
    const std::pair<nlohmann::json, std::string> refused[] = {
        {{{"clip_id", uid(12).to_string()}, {"tint", 5}}, kRejected + "this clip type does not support color correction"},
        {{{"clip_id", uid(10).to_string()}, {"saturation", 1.2}}, ""},
        {{{"clip_id", "x"}, {"tint", 5}}, kRejected + "invalid clip_id: x"},
    };
    for (const auto& [args, error] : refused) {
        const auto outcome = run(args);
        EXPECT_TRUE(outcome.is_error) << args.dump();
        if (!error.empty()) {
            EXPECT_EQ(nlohmann::json::parse(outcome.result)["error"], error);
        }
    }
    const auto unreadable = run({{"clip_id", uid(10).to_string()}, {"tint", "warm"}});
    EXPECT_TRUE(nlohmann::json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for set_color_grade: "));
    EXPECT_EQ(undo_entries(), 1u);
    EXPECT_EQ(project().sequences, before);
    // A value that is not given keeps its keyframes beside one that is set.
    const auto beside = run({{"clip_id", uid(10).to_string()}, {"tint", 5}});
    ASSERT_FALSE(beside.is_error) << beside.result;
    const auto after = project().sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops;
    EXPECT_EQ(after.exposure, std::optional<types::AnimatableValue<double>>{keyed});
    EXPECT_EQ(after.tint, (std::optional<types::AnimatableValue<double>>{types::Static<double>{5}}));
    // The grade is the one static tool that writes over a keyframed value.
    const auto over = run({{"clip_id", uid(10).to_string()}, {"exposure", 0.5}});
    ASSERT_FALSE(over.is_error) << over.result;
    const auto flattened = project().sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops;
    EXPECT_EQ(flattened.exposure, (std::optional<types::AnimatableValue<double>>{types::Static<double>{0.5}}));
    EXPECT_EQ(flattened.tint, (std::optional<types::AnimatableValue<double>>{types::Static<double>{5}}));
    EXPECT_EQ(undo_entries(), 3u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::color
