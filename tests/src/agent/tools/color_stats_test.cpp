// Colour continuity without a render engine: the pixel statistics of
// single-colour frames, the grade suggestion's steps, clamps and thresholds,
// sample times and timecodes, the comparison over given statistics
// (neighbours, reference, medoid, scene changes, animated grades), the
// measuring loop's cancel and progress, and the refusals that come before
// any frame is rendered, through the dispatcher.

#include "agent/tools/color_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "types/track.hpp"

namespace tavik::commands::agent_tools::color_stats {
namespace {

using Json = nlohmann::json;

utils::Uuid colour_uid(int n) {
    return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(200000000000 + n));
}

std::vector<std::uint8_t> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::size_t pixels = 16) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < pixels; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

TEST(ColourFrameStats, SingleColourFramesAndTheClipThresholds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rgb;
        FrameStats want;
    };
    const double grey5 = 5 / 255.0;
    const std::vector<Case> cases = {
        {"black", solid(0, 0, 0), {0, 0, 0, 0, 0, 1, 0}},
        {"white", solid(255, 255, 255), {1, 0, 0, 0, 0, 0, 1}},
        {"red", solid(255, 0, 0), {0.2126, 0, 1, 1, -0.5, 0, 0}},
        // Grey 5 lies just under 0.02 luma, 6 just over; 250 just over 0.98, 249 under.
        {"grey 5", solid(5, 5, 5), {grey5, 0, 0, 0, 0, 1, 0}},
        {"grey 6", solid(6, 6, 6), {6 / 255.0, 0, 0, 0, 0, 0, 0}},
        {"grey 250", solid(250, 250, 250), {250 / 255.0, 0, 0, 0, 0, 0, 1}},
        {"grey 249", solid(249, 249, 249), {249 / 255.0, 0, 0, 0, 0, 0, 0}},
        {"empty", {}, {0, 0, 0, 0, 0, 0, 0}},
        {"two trailing bytes only", {255, 255}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const FrameStats got = frame_stats(c.rgb);
        EXPECT_NEAR(got.luma, c.want.luma, 1e-9) << c.name;
        EXPECT_NEAR(got.contrast, c.want.contrast, 1e-6) << c.name;
        EXPECT_NEAR(got.saturation, c.want.saturation, 1e-9) << c.name;
        EXPECT_NEAR(got.warmth, c.want.warmth, 1e-9) << c.name;
        EXPECT_NEAR(got.tint, c.want.tint, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(got.shadow_clip, c.want.shadow_clip) << c.name;
        EXPECT_DOUBLE_EQ(got.highlight_clip, c.want.highlight_clip) << c.name;
    }

    // Half black, half white: deviation 0.5 around 0.5; a trailing byte is
    // no pixel.
    auto half = solid(0, 0, 0, 2);
    const auto white = solid(255, 255, 255, 2);
    half.insert(half.end(), white.begin(), white.end());
    half.push_back(255);
    const FrameStats split = frame_stats(half);
    EXPECT_NEAR(split.luma, 0.5, 1e-9);
    EXPECT_NEAR(split.contrast, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(split.shadow_clip, 0.5);
    EXPECT_DOUBLE_EQ(split.highlight_clip, 0.5);

    // A clip's contrast is the mean of its frames' deviations.
    const std::vector<FrameStats> frames = {split, frame_stats(solid(0, 0, 0))};
    EXPECT_NEAR(mean_stats(frames).contrast, 0.25, 1e-9);
    EXPECT_EQ(mean_stats({}), FrameStats{});
}

TEST(ColourDistance, LargestDifferenceInNoiseUnitsIgnoringClipShares) {
    const FrameStats a{0.5, 0.2, 0.3, 0.0, 0.0, 0.0, 0.0};
    FrameStats b = a;
    EXPECT_DOUBLE_EQ(distance(a, b), 0.0);
    b.shadow_clip = 0.9;
    b.highlight_clip = 0.9;
    EXPECT_DOUBLE_EQ(distance(a, b), 0.0);
    b.luma = 0.58;     // 2 units
    b.warmth = -0.06;  // 3 units
    EXPECT_NEAR(distance(a, b), 3.0, 1e-9);
    EXPECT_NEAR(distance(b, a), 3.0, 1e-9);
}

TEST(GradeSuggestion, StepsClampsAndThresholds) {
    const FrameStats reference{0.4, 0.2, 0.4, 0.05, 0.01, 0, 0};
    auto with = [&](auto change) {
        FrameStats s = reference;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        FrameStats clip;
        CurrentGrade current;
        Json want;  // null: no suggestion
    };
    const std::vector<Case> cases = {
        {"half the luma", with([](FrameStats& s) { s.luma = 0.2; }), {}, {{"exposure", 1.0}}},
        {"half the luma at 3.5 EV", with([](FrameStats& s) { s.luma = 0.2; }), {.exposure = 3.5},
         {{"exposure", 4.0}}},
        {"a quarter of the luma", with([](FrameStats& s) { s.luma = 0.1; }), {}, {{"exposure", 1.0}}},
        {"brighter", with([](FrameStats& s) { s.luma = 0.6; }), {}, {{"exposure", -0.58}}},
        {"nearly black", with([](FrameStats& s) { s.luma = 0.004; }), {}, nullptr},
        {"warmth 0.006 apart", with([](FrameStats& s) { s.warmth = 0.044; }), {}, nullptr},
        {"warmth 0.2 apart", with([](FrameStats& s) { s.warmth = 0.25; }), {}, {{"temperature", -40.0}}},
        {"cooler, from 10", with([](FrameStats& s) { s.warmth = 0.01; }), {.temperature = 10.0},
         {{"temperature", 20.0}}},
        {"more magenta", with([](FrameStats& s) { s.tint = -0.03; }), {}, {{"tint", 10.0}}},
        {"half the saturation", with([](FrameStats& s) { s.saturation = 0.2; }), {}, {{"saturation", 150.0}}},
        {"equal saturation at 80", reference, {.saturation = 80.0}, nullptr},
        {"grey clip", with([](FrameStats& s) { s.saturation = 0.005; }), {}, nullptr},
        {"flatter", with([](FrameStats& s) { s.contrast = 0.15; }), {.contrast = 95.0}, {{"contrast", 100.0}}},
        {"much flatter", with([](FrameStats& s) { s.contrast = 0.0; }), {}, {{"contrast", 30.0}}},
    };
    for (const Case& c : cases) {
        const auto got = suggest_grade(c.clip, reference, c.current);
        if (c.want.is_null()) {
            EXPECT_FALSE(got) << c.name << ": " << got->dump();
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.want) << c.name << ": " << got->dump();
        }
    }
    // Whole-numbered values keep a fraction when written.
    EXPECT_EQ(suggest_grade(with([](FrameStats& s) { s.luma = 0.2; }), reference, {})->dump(), R"({"exposure":1.0})");

    EXPECT_DOUBLE_EQ(grade_confidence(true, 9), 0.35);
    EXPECT_DOUBLE_EQ(grade_confidence(false, 4.01), 0.6);
    EXPECT_DOUBLE_EQ(grade_confidence(false, 4), 0.85);
}

TEST(ColourSampling, CountsTimesAndTimecodes) {
    EXPECT_EQ(effective_samples(std::nullopt), 3u);
    EXPECT_EQ(effective_samples(0), 1u);
    EXPECT_EQ(effective_samples(4), 4u);
    EXPECT_EQ(effective_samples(9), 5u);

    types::clip::Clip clip;
    clip.timeline_in = {1, 3};
    clip.timeline_out = {7, 3};
    const auto times = sample_times(clip, 4);
    ASSERT_EQ(times.size(), 4u);
    EXPECT_DOUBLE_EQ(times[0], 1.0 / 3 + 0.25);
    EXPECT_DOUBLE_EQ(times[3], 1.0 / 3 + 1.75);

    EXPECT_EQ(clip_timecode(3725.5, 25), "01:02:05:12");
    EXPECT_EQ(clip_timecode(1.5, 23.976), "00:00:01:12");
    EXPECT_EQ(clip_timecode(90000, 25), "25:00:00:00");
    EXPECT_EQ(clip_timecode(3.0, 0.5), "00:00:03:00");
    EXPECT_EQ(clip_timecode(2.0, std::nan("")), "00:00:02:00");
    // A project file may carry any finite rate or start: past 64 bits the
    // counts saturate instead of dividing by a zero rate.
    for (const auto& [seconds, fps] : {std::pair{10.0, 1e300}, std::pair{1e300, 25.0}, std::pair{5.0, 2e19}}) {
        EXPECT_GE(clip_timecode(seconds, fps).size(), 11U) << seconds << " at " << fps;
    }
}

// V1 holds clips 1..n, clip i at [i − 1, i); A1 one audio clip 90 at [0, n).
types::Sequence strip(int n) {
    types::Sequence sequence;
    sequence.id = colour_uid(900);
    sequence.fps = 25;
    types::Track video;
    video.id = colour_uid(800);
    video.track_type = types::TrackType::Video;
    for (int i = 1; i <= n; ++i) {
        types::clip::Clip clip;
        clip.id = colour_uid(i);
        clip.track_id = video.id;
        clip.timeline_in = {i - 1, 1};
        clip.timeline_out = {i, 1};
        video.clips.emplace_back(std::move(clip));
    }
    types::Track audio;
    audio.id = colour_uid(801);
    audio.track_type = types::TrackType::Audio;
    types::clip::Clip sound;
    sound.id = colour_uid(90);
    sound.track_id = audio.id;
    sound.timeline_in = {0, 1};
    sound.timeline_out = {n, 1};
    audio.clips.emplace_back(std::move(sound));
    sequence.tracks = {video, audio};
    return sequence;
}

types::ProjectState project_of(types::Sequence sequence) {
    types::ProjectState project;
    project.active_sequence_id = sequence.id;
    project.sequences = {std::move(sequence)};
    return project;
}

std::vector<std::string> measured_ids(const Selection& selection) {
    std::vector<std::string> ids;
    for (const auto& m : selection.measured) ids.push_back(m.clip.id.to_string() + (m.is_target ? "*" : ""));
    return ids;
}

std::string id_text(int n, bool target = false) { return colour_uid(n).to_string() + (target ? "*" : ""); }

TEST(ColourSelection, TargetsTakeTwoNeighboursEachSideAndDisabledClipsDrop) {
    const auto project = project_of(strip(10));
    AnalyzeColorArgs args;
    args.clip_ids = {colour_uid(6).to_string()};
    auto chosen = select_clips(project, args);
    ASSERT_TRUE(chosen) << chosen.error().to_string();
    EXPECT_EQ(measured_ids(*chosen), (std::vector<std::string>{id_text(4), id_text(5), id_text(6, true), id_text(7),
                                                                id_text(8)}));

    // The selection from the focus, clamped at the start; the audio clip
    // never joins.
    args = {};
    args.focus = focus::EditorFocus{std::nullopt, {colour_uid(1).to_string()}};
    chosen = select_clips(project, args);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(measured_ids(*chosen), (std::vector<std::string>{id_text(1, true), id_text(2), id_text(3)}));

    // Around the playhead at 4.5 s: clip 5 (the audio clip under it too is no video).
    args = {};
    args.around_playhead = true;
    args.focus = focus::EditorFocus{4.5, {}};
    chosen = select_clips(project, args);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(measured_ids(*chosen).size(), 5u);
    EXPECT_EQ(measured_ids(*chosen)[2], id_text(5, true));

    // A disabled clip is neither target nor context.
    auto sequence = strip(3);
    sequence.tracks[0].clips[1].get_if<types::clip::Clip>()->is_enabled = false;
    chosen = select_clips(project_of(sequence), {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(measured_ids(*chosen), (std::vector<std::string>{id_text(1, true), id_text(3, true)}));
}

TEST(ColourSelection, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        types::ProjectState project;
        AnalyzeColorArgs args;
        std::string message;
    };
    types::ProjectState none = project_of(strip(2));
    none.active_sequence_id.reset();
    types::Sequence audio_only = strip(1);
    audio_only.tracks.erase(audio_only.tracks.begin());
    AnalyzeColorArgs audio_clip;
    audio_clip.clip_ids = {colour_uid(90).to_string()};
    AnalyzeColorArgs playhead;
    playhead.around_playhead = true;
    AnalyzeColorArgs bad_reference;
    bad_reference.reference_clip_id = "clip seven";
    AnalyzeColorArgs bad_id;
    bad_id.clip_ids = {"nope"};
    AnalyzeColorArgs past_end = playhead;
    past_end.focus = focus::EditorFocus{12.0, {}};
    const std::vector<Case> cases = {
        {"no active sequence", none, {}, "No active sequence"},
        {"no video", project_of(audio_only), {}, "the active sequence has no enabled video clips"},
        {"bad clip id", project_of(strip(3)), bad_id, "invalid clip_id: nope"},
        {"audio clip only", project_of(strip(3)), audio_clip, "none of the target clips is an enabled video clip"},
        {"playhead missing", project_of(strip(3)), playhead, "around_playhead needs a playhead position"},
        {"playhead over sound only", project_of(strip(3)), past_end, "no video clip under the playhead at 12.000s"},
        {"61 clips", project_of(strip(61)), {}, "61 clips to measure; analyse at most 60 at a time (pass clip_ids)"},
        {"bad reference", project_of(strip(3)), bad_reference, "invalid reference_clip_id: clip seven"},
    };
    for (const Case& c : cases) {
        auto chosen = select_clips(c.project, c.args);
        ASSERT_FALSE(chosen) << c.name;
        EXPECT_NE(chosen.error().to_string().find(c.message), std::string::npos)
            << c.name << ": " << chosen.error().to_string();
    }
    // Sixty clips are measured in one call.
    EXPECT_TRUE(select_clips(project_of(strip(60)), {}));
}

Selection selection_of(int n, std::vector<int> targets, std::optional<int> reference = std::nullopt) {
    Selection selection;
    selection.sequence = strip(n);
    for (const auto& item : selection.sequence.tracks[0].clips) {
        const auto* clip = item.get_if<types::clip::Clip>();
        const bool target = std::find_if(targets.begin(), targets.end(),
                                         [&](int t) { return colour_uid(t) == clip->id; }) != targets.end();
        selection.measured.push_back({*clip, target});
    }
    if (reference) selection.reference = colour_uid(*reference);
    return selection;
}

FrameStats grey(double luma, double warmth = 0) { return {luma, 0.2, 0.3, warmth, 0, 0, 0}; }

TEST(ColourReport, NeighboursReferenceAndOutliers) {
    // Six targets; the fourth is 0.2 darker than the rest.
    const Selection six = selection_of(6, {1, 2, 3, 4, 5, 6});
    const std::vector<FrameStats> stats = {grey(0.5), grey(0.5), grey(0.5), grey(0.3), grey(0.5), grey(0.5)};
    const Json answer = Json::parse(report(six, stats, 3, false));
    EXPECT_EQ(answer["reference_source"], "medoid of targets");
    EXPECT_EQ(answer["reference_clip_id"], colour_uid(1).to_string()) << "equal sums: the earliest target";
    EXPECT_EQ(answer["clips_measured"], 6);
    EXPECT_EQ(answer["outliers"], 1);
    EXPECT_EQ(answer["samples_per_clip"], 3);
    EXPECT_EQ(answer["analysis_scale"], 0.125);
    EXPECT_EQ(answer["fps"], 25.0);
    const Json& clips = answer["clips"];
    ASSERT_EQ(clips.size(), 6u);
    EXPECT_TRUE(clips[0]["distance_prev"].is_null());
    EXPECT_EQ(clips[0]["outlier_score"], clips[0]["distance_next"]);
    EXPECT_TRUE(clips[5]["distance_next"].is_null());
    EXPECT_EQ(clips[5]["outlier_score"], clips[5]["distance_prev"]);
    EXPECT_EQ(clips[0]["is_reference"], true);
    EXPECT_EQ(clips[0]["delta_vs_reference"],
              (Json{{"luma", 0.0}, {"saturation", 0.0}, {"contrast", 0.0}, {"warmth", 0.0}, {"distance", 0.0}}));
    EXPECT_EQ(clips[3]["is_outlier"], true);
    EXPECT_EQ(clips[3]["outlier_score"], 5.0);
    EXPECT_EQ(clips[3]["delta_vs_reference"]["luma"], -0.2);
    EXPECT_EQ(clips[3]["suggested_set_color_grade"], (Json{{"exposure", 0.74}}));
    EXPECT_EQ(clips[3]["confidence"], 0.6) << "5 noise units from the reference";
    EXPECT_EQ(clips[3]["timecode"], "00:00:03:00");
    EXPECT_EQ(clips[3]["timeline_in_sec"], 3.0);
    EXPECT_EQ(clips[3]["measured"]["luma"], 0.3);
    // Its neighbours have a close neighbour on their other side.
    EXPECT_EQ(clips[2]["is_outlier"], false);
    EXPECT_EQ(clips[4]["is_outlier"], false);
    EXPECT_TRUE(clips[2]["suggested_set_color_grade"].is_null());
    EXPECT_TRUE(clips[2]["confidence"].is_null());
    EXPECT_EQ(answer["note"],
              "Read-only. looks_like_scene_change=true means both neighbours differ strongly: ask before "
              "flattening. Re-run after Accept to verify distances shrank.");
    EXPECT_EQ(answer["units"].size(), 6u);
    // Keys in byte order at every level.
    const std::string text = report(six, stats, 3, false);
    EXPECT_LT(text.find("\"analysis_scale\""), text.find("\"clips\""));
    EXPECT_LT(text.find("\"clip_id\""), text.find("\"confidence\""));

    // A single measured clip: no neighbours, score 0, no outlier.
    const Json one = Json::parse(report(selection_of(1, {1}), {grey(0.9)}, 1, false));
    EXPECT_TRUE(one["clips"][0]["distance_prev"].is_null());
    EXPECT_TRUE(one["clips"][0]["distance_next"].is_null());
    EXPECT_EQ(one["clips"][0]["outlier_score"], 0.0);
    EXPECT_EQ(one["clips"][0]["is_outlier"], false);
}

TEST(ColourReport, NamedReferenceContextClipsSceneChangesAndAnimatedGrades) {
    // Clip 3 is the odd one but named as reference: never an outlier, and
    // the others are measured against it.
    Selection named = selection_of(5, {1, 2, 3, 4, 5}, 3);
    std::vector<FrameStats> stats = {grey(0.5), grey(0.5), grey(0.1), grey(0.5), grey(0.5)};
    Json answer = Json::parse(report(named, stats, 3, true));
    EXPECT_EQ(answer["reference_source"], "user");
    EXPECT_EQ(answer["reference_clip_id"], colour_uid(3).to_string());
    EXPECT_EQ(answer["clips"][2]["is_reference"], true);
    EXPECT_EQ(answer["clips"][2]["is_outlier"], false);
    EXPECT_EQ(answer["clips"][2]["looks_like_scene_change"], true) << "both neighbours 0.4 apart in luma";
    EXPECT_EQ(answer["outliers"], 0) << "the others have a close neighbour";

    // A reference outside the measured list falls back to the medoid.
    named.reference = colour_uid(77);
    answer = Json::parse(report(named, stats, 3, true));
    EXPECT_NE(answer["reference_source"], "user");
    EXPECT_EQ(answer["reference_clip_id"], colour_uid(1).to_string());

    // Context clips (only clip 3 is a target) get distances but are never outliers.
    Selection context = selection_of(5, {3});
    stats = {grey(0.9), grey(0.1), grey(0.5), grey(0.9, 0.3), grey(0.1)};
    // Clip 3 keyframes its temperature.
    types::Animated<double> keyed;
    keyed.keyframes.push_back({types::Time{0, 1}, 5.0});
    context.measured[2].clip.color_ops.temperature = keyed;
    context.measured[2].clip.color_ops.exposure = types::Static<double>{0.5};
    answer = Json::parse(report(context, stats, 3, false));
    EXPECT_EQ(answer["reference_clip_id"], colour_uid(3).to_string());
    for (int i : {0, 1, 3, 4}) {
        EXPECT_EQ(answer["clips"][i]["is_target"], false);
        EXPECT_EQ(answer["clips"][i]["is_outlier"], false) << i;
        EXPECT_TRUE(answer["clips"][i]["delta_vs_reference"]["distance"].is_number());
    }
    const Json& grade = answer["clips"][2]["current_grade"];
    EXPECT_EQ(grade["animated"], true);
    EXPECT_TRUE(grade["temperature"].is_null());
    EXPECT_EQ(grade["exposure"], 0.5);
    EXPECT_TRUE(grade["tint"].is_null());

    // Scene change needs both neighbours: luma one side, warmth the other.
    Selection three = selection_of(4, {1, 2, 3, 4});
    stats = {grey(0.9), grey(0.5), grey(0.5, 0.13), grey(0.5, 0.13)};
    answer = Json::parse(report(three, stats, 3, false));
    EXPECT_EQ(answer["clips"][1]["looks_like_scene_change"], true);
    EXPECT_EQ(answer["clips"][2]["looks_like_scene_change"], false);
}

TEST(ColourReport, AnAnimatedOutlierKeepsItsConfidenceWithoutASuggestion) {
    Selection four = selection_of(4, {1, 2, 3, 4});
    types::Animated<double> keyed;
    keyed.keyframes.push_back({types::Time{0, 1}, 5.0});
    four.measured[3].clip.color_ops.tint = keyed;
    const std::vector<FrameStats> stats = {grey(0.5), grey(0.5), grey(0.5), grey(0.45)};
    const Json answer = Json::parse(report(four, stats, 2, false));
    const Json& last = answer["clips"][3];
    EXPECT_EQ(last["is_outlier"], true);
    EXPECT_TRUE(last["suggested_set_color_grade"].is_null());
    EXPECT_EQ(last["confidence"], 0.85);
}

TEST(ColourMeasuring, FramesAveragePerClipWithProgressAndCancelBetweenClips) {
    ipc::testing::FakeApp app;
    ToolCtx ctx{std::string("colour-call-1")};
    std::vector<double> rendered;
    const RenderSample render = [&](double t) -> Result<std::vector<std::uint8_t>> {
        rendered.push_back(t);
        if (t >= 2 && t < 3) cancel_tool_call("colour-call-1");  // while the third clip renders
        return t < 1 ? solid(0, 0, 0) : solid(255, 255, 255);
    };
    const std::vector<std::vector<double>> times = {{0.25, 0.75}, {}, {2.5}, {3.5}, {4.5}};
    auto measured = measure_samples(times, render, ctx, &app, 5);
    forget_tool_call("colour-call-1");
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error().to_string().find("cancelled by user after 3/5 clips") != std::string::npos, true)
        << measured.error().to_string();
    EXPECT_EQ(rendered, (std::vector<double>{0.25, 0.75, 2.5})) << "the third clip finishes, the fourth never starts";
    std::vector<std::uint64_t> done;
    for (const auto& e : app.emitted()) {
        if (e.event != AGENT_TOOL_PROGRESS_EVENT) continue;
        EXPECT_EQ(e.payload["stage"], "decoding sample frames");
        EXPECT_EQ(e.payload["total"], 5);
        done.push_back(e.payload["done"].get<std::uint64_t>());
    }
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1, 2}));

    // Without a cancel: an empty sample list is zeros in its place.
    auto all = measure_samples(times, [](double t) -> Result<std::vector<std::uint8_t>> {
        return t < 1 ? solid(0, 0, 0) : solid(255, 0, 0);
    }, ToolCtx{}, nullptr, 5);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5u);
    EXPECT_EQ((*all)[0].shadow_clip, 1.0);
    EXPECT_EQ((*all)[1], FrameStats{});
    EXPECT_DOUBLE_EQ((*all)[2].saturation, 1.0);

    // A render error ends the task.
    auto failed = measure_samples(times, [](double) -> Result<std::vector<std::uint8_t>> {
        return std::unexpected(TavikError::internal("colour analysis frame at 0.250s failed: boom"));
    }, ToolCtx{}, nullptr, 5);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("boom"), std::string::npos);
}

class ColourToolDispatch : public ::testing::Test {
protected:
    void SetUp() override { state_ = state::app::AppState::create(project_of(strip(61)), 10); }
    ToolOutcome call(const std::string& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"analyze_color_continuity", args, &app_, state_, {}}));
    }
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(ColourToolDispatch, UnreadableArgumentsAndRefusalsComeBeforeAnyRender) {
    const ToolOutcome bad = call(R"({"samples_per_clip":"three"})");
    EXPECT_TRUE(bad.is_error);
    EXPECT_EQ(Json::parse(bad.result)["error"].get<std::string>().rfind("invalid args for analyze_color_continuity: ", 0),
              0u)
        << bad.result;

    // This app has no render engine: a render would fail with another text.
    const ToolOutcome many = call("{}");
    EXPECT_TRUE(many.is_error);
    EXPECT_EQ(Json::parse(many.result),
              (Json{{"code", "AgentToolRejected"},
                    {"error", "Agent tool rejected: 61 clips to measure; analyse at most 60 at a time (pass clip_ids)"}}));
    const ToolOutcome reference =
        call(Json{{"clip_ids", {colour_uid(3).to_string()}}, {"reference_clip_id", "x"}}.dump());
    EXPECT_NE(reference.result.find("invalid reference_clip_id: x"), std::string::npos) << reference.result;

    // A chosen clip goes on to the render, which this app cannot do.
    const ToolOutcome render = call(Json{{"clip_ids", {colour_uid(3).to_string()}}}.dump());
    EXPECT_TRUE(render.is_error);
    EXPECT_NE(render.result.find("colour analysis needs the MLT frame sessions"), std::string::npos) << render.result;
    EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::color_stats
