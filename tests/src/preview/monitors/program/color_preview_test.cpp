// The live colour preview: every refusal of the baseline preparation with
// its exact text, the quick path's clamping, the grade's sampling time and
// the input latency rule, and the two previews through the dispatcher on a
// software Program monitor.

#include "preview/monitors/program/color_preview.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "commands/metal_preview/program/color_preview.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/preview/fake_view_host.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "types/clip/special.hpp"
#include "types/project.hpp"

namespace tavik::commands::metal_preview::program::color_preview {
namespace {

using nlohmann::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const utils::Uuid kMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const utils::Uuid kOther = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000d2");

types::clip::Clip& clip_of(types::ProjectState& p, std::size_t track = 0, std::size_t index = 0) {
    return *p.sequences[0].tracks[track].clips[index].get_if<types::clip::Clip>();
}

// One 29.97 fps sequence with a 1920×1080 clip at [1, 3) on V1.
types::ProjectState one_clip_project() {
    types::ProjectState p;
    p.sequences.push_back(test::one_clip_sequence({.media = kMedia, .width = 640, .height = 360, .fps = 29.97,
                                                   .start = 1, .length = 2}));
    types::MediaItem media;
    media.id = kMedia;
    media.file_path = "/nonexistent/clip.mov";
    media.media_info.width = 1920;
    media.media_info.height = 1080;
    p.media_items.push_back(media);
    return p;
}

// A second track V2 holding a copy of the clip under another id.
void add_second_clip(types::ProjectState& p, std::function<void(types::clip::Clip&, types::Track&)> edit) {
    types::Track track = p.sequences[0].tracks[0];
    track.id = utils::Uuid::v4();
    types::clip::Clip& clip = *track.clips[0].get_if<types::clip::Clip>();
    clip.id = kOther;
    clip.track_id = track.id;
    edit(clip, track);
    p.sequences[0].tracks.push_back(std::move(track));
}

TEST(ColorBaselineChecks, EveryRefusalHasItsText) {
    const test::OneClip ids;
    struct Case {
        const char* name;
        std::function<void(types::ProjectState&)> edit;
        double t;
        utils::Uuid clip;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"accepted at the clip's in point", [](auto&) {}, 1.0, ids.clip, ""},
        {"another sequence", [](auto& p) { p.sequences[0].id = utils::Uuid::v4(); }, 1.5, ids.clip,
         "sequence not found"},
        {"a gap", [](auto&) {}, 0.5, ids.clip, "0 active layers"},
        {"two clips overlap", [](auto& p) { add_second_clip(p, [](auto&, auto&) {}); }, 1.5, ids.clip,
         "2 active layers"},
        {"a colour matte", [](auto& p) {
             types::clip::ColorMatteClip matte;
             matte.timeline_in = {1, 1};
             matte.timeline_out = {3, 1};
             matte.color = "#ff0000";
             matte.opacity = types::Static<double>{1.0};
             p.sequences[0].tracks[0].clips[0] = types::clip::ClipItem(std::move(matte));
         }, 1.5, ids.clip, "active layer is not media"},
        {"an enabled effect", [](auto& p) { clip_of(p).effects.push_back(types::VideoEffect{}); }, 1.5, ids.clip,
         "clip has video effects"},
        {"a disabled effect", [](auto& p) {
             types::VideoEffect off;
             off.enabled = false;
             clip_of(p).effects.push_back(off);
         }, 1.5, ids.clip, ""},
        {"a mask", [](auto& p) { clip_of(p).masks.push_back(types::Mask{}); }, 1.5, ids.clip,
         "clip has masks or a transition"},
        {"half opacity", [](auto& p) { clip_of(p).opacity = types::Static<double>{0.5}; }, 1.5, ids.clip,
         "clip is not an opaque normal layer"},
        {"almost opaque", [](auto& p) { clip_of(p).opacity = types::Static<double>{0.99995}; }, 1.5, ids.clip, ""},
        {"multiply", [](auto& p) { clip_of(p).blend_mode = types::clip::BlendMode::Multiply; }, 1.5, ids.clip,
         "clip is not an opaque normal layer"},
        {"a disabled clip", [](auto& p) { add_second_clip(p, [](auto& c, auto&) { c.is_enabled = false; }); }, 1.5,
         kOther, "clip is not active at this time"},
        {"a hidden track", [](auto& p) { add_second_clip(p, [](auto&, auto& t) { t.is_visible = false; }); }, 1.5,
         kOther, "clip is not active at this time"},
        {"at the clip's out point", [](auto& p) {
             add_second_clip(p, [](auto& c, auto&) {
                 c.timeline_in = {3, 1};
                 c.timeline_out = {5, 1};
             });
         }, 3.0, ids.clip, "clip is not active at this time"},
        {"no such clip", [](auto&) {}, 1.5, utils::Uuid::v4(), "clip not found"},
        {"its media is gone", [](auto& p) {
             add_second_clip(p, [](auto& c, auto&) { c.media_ref = utils::Uuid::v4(); });
         }, 1.5, kOther, "clip media not found"},
    };
    for (const Case& c : cases) {
        types::ProjectState project = one_clip_project();
        c.edit(project);
        auto checked = check_baseline_clip(project, ids.sequence, c.t, c.clip);
        if (c.refusal.empty()) {
            ASSERT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.refusal) << c.name;
        }
    }

    // What a ready reply carries: the media's own size and the exact rate.
    types::ProjectState project = one_clip_project();
    auto ready = check_baseline_clip(project, ids.sequence, 1.0, ids.clip);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->clip_local_secs, 0.0);
    EXPECT_EQ(ready->source_width, 1920u);
    EXPECT_EQ(ready->source_height, 1080u);
    EXPECT_EQ(ready->fps_num, 30000u);
    EXPECT_EQ(ready->fps_den, 1001u);
}

TEST(ColorBaselineChecks, TheBaselineTakesOnlyThatClipsGradeOut) {
    types::ProjectState project = one_clip_project();
    add_second_clip(project, [](auto&, auto&) {});
    clip_of(project).color_ops.exposure = types::Static<double>{1.5};
    clip_of(project, 1).color_ops.exposure = types::Static<double>{-1.0};
    const types::Sequence ungraded = ungraded_sequence(project.sequences[0], test::OneClip{}.clip);
    EXPECT_EQ(ungraded.tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops, types::ColorOps{});
    EXPECT_EQ(ungraded.tracks[1].clips[0].get_if<types::clip::Clip>()->color_ops, clip_of(project, 1).color_ops);
}

class ColorBaselinePreparation : public ::testing::Test {
protected:
    ProgramColorBaselineResult prepare(double t, std::string sequence, std::string clip) {
        auto result = runtime::block_on(
            prepare_program_color_baseline(&app_, session_, state_, std::move(sequence), t, std::move(clip)));
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ProgramColorBaselineResult{});
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSession> session_ =
        std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    std::shared_ptr<preview::MetalPreviewState> state_ = std::make_shared<preview::MetalPreviewState>();
    const std::string sequence_ = test::OneClip{}.sequence.to_string();
    const std::string clip_ = test::OneClip{}.clip.to_string();
};

TEST_F(ColorBaselinePreparation, TimesAndPlaybackAreRefusedBeforeTheProjectIsRead) {
    for (double t : {-0.001, kNaN, kInf, -kInf}) {
        const ProgramColorBaselineResult r = prepare(t, sequence_, clip_);
        EXPECT_FALSE(r.ready);
        EXPECT_EQ(r.reason, std::optional<std::string>("invalid time")) << t;
        EXPECT_EQ(r.baseline_id, 0u);
        EXPECT_EQ(r.fps_den, 1u);
    }
    // -0 passes the time check and reaches the project (which has no sequence).
    EXPECT_EQ(prepare(-0.0, sequence_, clip_).reason, std::optional<std::string>("sequence not found"));

    state_->scheduler().set_mode(preview::PreviewMode::playback(1));
    EXPECT_EQ(prepare(1.0, sequence_, clip_).reason, std::optional<std::string>("playing: the lane grades live"));
    state_->scheduler().set_mode(preview::PreviewMode::paused());

    auto malformed =
        runtime::block_on(prepare_program_color_baseline(&app_, session_, state_, "not-a-uuid", 1.0, clip_));
    ASSERT_FALSE(malformed);
    EXPECT_FALSE(malformed.error().empty());
}

TEST(ColorPreviewValues, TheQuickPathClampsEachValueOnItsOwn) {
    ProgramColorPreviewWire wild;
    wild.exposure = 100;
    wild.contrast = -1000;
    wild.saturation_log2_ratio = std::numeric_limits<float>::quiet_NaN();
    wild.temperature = std::numeric_limits<float>::infinity();
    wild.tint = 12.5f;
    wild.blacks = -9;
    const ProgramColorPreviewWire d = clamp_delta(wild);
    EXPECT_EQ(d.exposure, 16);
    EXPECT_EQ(d.contrast, -400);
    EXPECT_EQ(d.saturation_log2_ratio, 0);
    EXPECT_EQ(d.temperature, 0);
    EXPECT_EQ(d.tint, 12.5f);
    EXPECT_EQ(d.blacks, -9);
    wild.saturation_log2_ratio = -20;
    EXPECT_EQ(clamp_delta(wild).saturation_log2_ratio, -8);
}

TEST(ColorPreviewValues, TheGradeIsSampledOnTheFrameGrid) {
    struct Case {
        double secs;
        std::optional<std::uint32_t> num, den;
        double at;
    };
    const Case cases[] = {
        {1.01, 25, 1, 1.0},     {1.02, 25, 1, 1.04},       {1.02, std::nullopt, 1, 1.02},
        {1.02, 25, 0, 1.02},    {kNaN, 25, 1, 0.0},        {-3, std::nullopt, std::nullopt, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(grade_sample_time(c.secs, c.num, c.den), c.at, 1e-12) << c.secs;
}

TEST(ColorPreviewValues, InputToPresentCountsFromThePagesInputOrFallsBackToNativeTime) {
    EXPECT_EQ(input_to_present_ms(std::nullopt, 3.5, 10000), 3.5);
    EXPECT_EQ(input_to_present_ms(0.0, 3.5, 10000), 3.5);
    EXPECT_EQ(input_to_present_ms(-5.0, 3.5, 10000), 3.5);
    EXPECT_EQ(input_to_present_ms(kNaN, 3.5, 10000), 3.5);
    EXPECT_EQ(input_to_present_ms(9990.0, 3.5, 10000), 10.0);
    EXPECT_EQ(input_to_present_ms(20000.0, 3.5, 10000), 0.0) << "an input from the future";
}

// --- the previews through the dispatcher, on a software Program monitor ---

class ColorPreviewCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        app_.managed().manage(fixture_.state);
    }
    json call(std::string command, json args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, r)));
        const std::string shown = ipc::testing::show(r.wait());
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }

    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
    preview::testing::RenderFixture fixture_;
};

TEST_F(ColorPreviewCommands, AGradeOfAReleasedOrReplacedBaselineIsUnavailable) {
    const auto grey = preview::testing::solid_bgra(8, 4, {50, 50, 50, 255});
    const auto first = fixture_.state->store_program_color_baseline({grey, 8, 4}, {8, 4}, {});
    ASSERT_TRUE(first);
    const json ops = json::parse(*tavik::json::to_text(types::ColorOps{}));  // the neutral grade
    json args = {{"baselineId", *first}, {"colorOps", ops}, {"clipLocalSecs", 0.5}, {"inputEpochMs", 1.0}};
    json shown = call("preview_program_color_grade", args);
    EXPECT_EQ(shown["presented"], true);
    EXPECT_TRUE(shown["reason"].is_null());

    const auto second = fixture_.state->store_program_color_baseline({grey, 8, 4}, {8, 4}, {});
    ASSERT_TRUE(second);
    shown = call("preview_program_color_grade", args);
    EXPECT_EQ(shown["presented"], false);
    EXPECT_EQ(shown["reason"], "baseline unavailable");
    EXPECT_GT(shown["inputToPresentMs"].get<double>(), 1000.0) << "still measured from the input";
}

TEST_F(ColorPreviewCommands, TheQuickPathAcceptsAnObjectOrTenNumbersAndPresentsTheFrameOnScreen) {
    // Nothing shown yet: nothing to present again.
    json shown = call("preview_program_color_delta", {{"delta", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}});
    EXPECT_EQ(shown["presented"], false);
    EXPECT_EQ(shown["nativeMs"], shown["inputToPresentMs"]);

    ipc::testing::Recorder r;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("preview_program_color_delta",
                                                          json{{"delta", json::array({1, 2, 3})}}, "main", &app_, r)));
    EXPECT_TRUE(ipc::testing::show(r.wait()).starts_with("error:")) << "an array of three numbers";
    ipc::testing::Recorder missing;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("preview_program_color_delta",
                                                          json{{"delta", {{"exposure", 1}}}}, "main", &app_, missing)));
    EXPECT_NE(ipc::testing::show(missing.wait()).find("missing field `contrast`"), std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::color_preview
