// Colour continuity and the shot colour match on the real render engine,
// through the dispatcher, over clips ffmpeg made: a darker and a warmer shot
// between untouched ones get suggestions in the right direction, a red clip
// measures as red, the written .cube applied by ffmpeg's lut3d brings the
// warm shot's statistics closer to the reference's, an identical bake reuses
// its file, the match and the clear are one undo step each, and refused
// calls render nothing and change nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/color_stats.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "app/app_render_sessions.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "types/track.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;

constexpr const char* kShotPicture = "testsrc2=size=320x180:rate=25:duration=2";

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The middle frame of a clip as RGB, optionally through a .cube file.
std::vector<std::uint8_t> middle_frame(const fs::path& clip, const fs::path& scratch,
                                       const std::optional<fs::path>& cube = std::nullopt) {
    const fs::path raw = scratch / (clip.stem().string() + (cube ? "-lut" : "") + ".rgb");
    std::string filters = "select=eq(n\\,25)";
    if (cube) filters += ",lut3d=file=" + cube->string();
    test::shell_output("ffmpeg -v error -y -i " + test::shell_quote(clip.string()) + " -vf " +
                       test::shell_quote(filters) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
                       test::shell_quote(raw.string()) + " 2>&1");
    return read_bytes(raw);
}

class ShotColourTools : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        sessions_render_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                                      app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app_.managed(), sessions_render_);

        const std::string picture = std::string("-f lavfi -i ") + kShotPicture;
        const std::string encode = " -c:v libx264 -pix_fmt yuv420p -crf 12";
        reference_ = scratch_.path() / "reference.mp4";
        dark_ = scratch_.path() / "dark.mp4";
        warm_ = scratch_.path() / "warm.mp4";
        red_ = scratch_.path() / "red.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(reference_, picture + encode));
        ASSERT_TRUE(test::make_media_with_ffmpeg(dark_, picture + " -vf eq=brightness=-0.15" + encode));
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            warm_, picture + " -vf colortemperature=temperature=2500:mix=1" + encode));
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            red_, "-f lavfi -i color=c=red:size=320x180:rate=25:duration=2" + encode));

        std::vector<types::MediaItem> items;
        for (const auto& [n, path] : std::vector<std::pair<unsigned, fs::path>>{
                 {501, reference_}, {502, dark_}, {503, warm_}, {504, red_}}) {
            auto item = test::probe_media_item(path);
            ASSERT_TRUE(item);
            item->id = fixed_id(n);
            items.push_back(*item);
        }
        // V1: reference, dark, reference, warm, reference, red; two seconds each.
        types::Sequence sequence;
        sequence.id = fixed_id(700);
        sequence.name = "Shots";
        sequence.width = 320;
        sequence.height = 180;
        sequence.fps = 25;
        sequence.sample_rate = 48000;
        types::Track track;
        track.id = fixed_id(701);
        track.name = "V1";
        track.track_type = types::TrackType::Video;
        const std::vector<unsigned> order = {501, 502, 501, 503, 501, 504};
        for (std::size_t i = 0; i < order.size(); ++i) {
            types::clip::Clip clip;
            clip.id = fixed_id(600 + unsigned(i));
            clip.media_ref = fixed_id(order[i]);
            clip.track_id = track.id;
            clip.timeline_in = {std::int64_t(2 * i), 1};
            clip.timeline_out = {std::int64_t(2 * i + 2), 1};
            clip.source_in = {0, 1};
            clip.source_out = {2, 1};
            clip.speed = types::Static<double>{1.0};
            clip.opacity = types::Static<double>{1.0};
            clip.audio_volume = types::Static<double>{1.0};
            track.clips.emplace_back(std::move(clip));
        }
        sequence.tracks = {track};
        edit([&](types::ProjectState& p) {
            p.media_items = items;
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }

    ToolOutcome run(const std::string& name, const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{name, args.dump(), &app_, state_, {}}));
    }
    Json answer(const std::string& name, const Json& args) {
        const ToolOutcome outcome = run(name, args);
        EXPECT_FALSE(outcome.is_error) << name << ": " << outcome.result;
        return outcome.is_error ? Json() : Json::parse(outcome.result);
    }
    std::optional<std::string> input_lut(unsigned clip) {
        const auto p = project();
        for (const auto& item : p.sequences[0].tracks[0].clips) {
            const auto* c = item.get_if<types::clip::Clip>();
            if (c != nullptr && c->id == fixed_id(clip)) return c->color_ops.input_lut;
        }
        return std::nullopt;
    }
    static std::string id(unsigned n) { return fixed_id(n).to_string(); }
    fs::path luts() const { return root_ / ".tavik" / "luts"; }

    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_render_;
    fs::path reference_;
    fs::path dark_;
    fs::path warm_;
    fs::path red_;
};

TEST_F(ShotColourTools, ContinuityFindsTheGradedShotsAndSuggestsTheWayBack) {
    const Json report = answer("analyze_color_continuity", {{"reference_clip_id", id(602)}, {"samples_per_clip", 2}});
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["reference_source"], "user");
    EXPECT_EQ(report["samples_per_clip"], 2);
    EXPECT_EQ(report["clips_measured"], 6);
    const Json& clips = report["clips"];
    ASSERT_EQ(clips.size(), 6u);

    const Json& dark = clips[1];
    EXPECT_EQ(dark["is_outlier"], true) << dark.dump();
    EXPECT_LT(dark["delta_vs_reference"]["luma"].get<double>(), -0.05) << dark.dump();
    ASSERT_TRUE(dark["suggested_set_color_grade"].is_object()) << dark.dump();
    EXPECT_GT(dark["suggested_set_color_grade"]["exposure"].get<double>(), 0.1) << dark.dump();

    const Json& warm = clips[3];
    EXPECT_EQ(warm["is_outlier"], true) << warm.dump();
    EXPECT_GT(warm["delta_vs_reference"]["warmth"].get<double>(), 0.03) << warm.dump();
    ASSERT_TRUE(warm["suggested_set_color_grade"].is_object()) << warm.dump();
    EXPECT_LT(warm["suggested_set_color_grade"]["temperature"].get<double>(), -5) << warm.dump();

    // The reference clip itself is never an outlier; the red clip reads red
    // (the renderer's channels in RGB order).
    EXPECT_EQ(clips[2]["is_reference"], true);
    EXPECT_EQ(clips[2]["is_outlier"], false);
    const Json& red = clips[5]["measured"];
    EXPECT_NEAR(red["saturation"].get<double>(), 1.0, 0.06) << red.dump();
    EXPECT_NEAR(red["warmth"].get<double>(), 1.0, 0.1) << red.dump();
    EXPECT_NEAR(red["tint"].get<double>(), -0.5, 0.06) << red.dump();
    EXPECT_NEAR(red["luma"].get<double>(), 0.2126, 0.05) << red.dump();
    EXPECT_EQ(undo_entries(), 0u) << "read-only";
}

TEST_F(ShotColourTools, ContinuityReportsProgressPerClipAndStopsWhenCancelled) {
    ToolCtx ctx{std::string("colour-progress-1")};
    const ToolOutcome done = runtime::block_on(
        dispatch_tool(ToolCall{"analyze_color_continuity", R"({"samples_per_clip":1})", &app_, state_, ctx}));
    ASSERT_FALSE(done.is_error) << done.result;
    std::vector<std::string> stages;
    for (const auto& e : app_.emitted()) {
        if (e.event != AGENT_TOOL_PROGRESS_EVENT) continue;
        EXPECT_EQ(e.payload["tool_call_id"], "colour-progress-1");
        EXPECT_EQ(e.payload["total"], 6);
        stages.push_back(e.payload["stage"].get<std::string>() + " " + e.payload["done"].dump());
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"decoding sample frames 0", "decoding sample frames 1",
                                                "decoding sample frames 2", "decoding sample frames 3",
                                                "decoding sample frames 4", "decoding sample frames 5",
                                                "comparing clips 6"}));

    ToolCtx cancelled{std::string("colour-cancelled-1")};
    cancel_tool_call("colour-cancelled-1");
    const ToolOutcome stopped = runtime::block_on(
        dispatch_tool(ToolCall{"analyze_color_continuity", "{}", &app_, state_, cancelled}));
    forget_tool_call("colour-cancelled-1");
    EXPECT_TRUE(stopped.is_error);
    EXPECT_NE(stopped.result.find("cancelled by user after 0/6 clips"), std::string::npos) << stopped.result;
}

TEST_F(ShotColourTools, TheMatchWritesOneTableThatBringsTheShotBackAndUndoesInOneStep) {
    const Json matched = answer("match_shot_color", {{"clip_id", id(603)}, {"reference_clip_id", id(602)}});
    ASSERT_TRUE(matched.is_object());
    const fs::path cube = matched["input_lut"].get<std::string>();
    EXPECT_EQ(cube.parent_path(), luts());
    EXPECT_TRUE(cube.filename().string().starts_with("shot-match-")) << cube;
    EXPECT_EQ(cube.filename().string().size(), std::string("shot-match-0123456789abcdef.cube").size());
    ASSERT_TRUE(fs::is_regular_file(cube));
    EXPECT_EQ(matched["clip_id"], id(603));
    EXPECT_EQ(matched["reference_clip_id"], id(602));
    EXPECT_EQ(matched["sampled"], (Json{{"target_sec", 7.0}, {"reference_sec", 5.0}, {"target_pixels", 3600},
                                        {"reference_pixels", 3600}}));
    EXPECT_EQ(matched["note"],
              "Applied as the clip's Input LUT (replaces any previous Input LUT; one undo step). Run "
              "analyze_color_continuity with the same reference_clip_id to verify the deltas shrank.");
    EXPECT_EQ(input_lut(603), cube.string());
    EXPECT_EQ(undo_entries(), 1u);

    // ffmpeg's lut3d with the written table: the warm shot's distance to the
    // reference shrinks.
    const auto reference = color_stats::frame_stats(middle_frame(reference_, scratch_.path()));
    const auto before = color_stats::frame_stats(middle_frame(warm_, scratch_.path()));
    const auto after = color_stats::frame_stats(middle_frame(warm_, scratch_.path(), cube));
    const double far = color_stats::distance(before, reference);
    const double near = color_stats::distance(after, reference);
    EXPECT_GT(far, 2.0);
    EXPECT_LT(near, far * 0.5) << far << " -> " << near;

    // Matched again while it carries the table: sampled without it, the same
    // table, the file not written twice.
    const auto written_at = fs::last_write_time(cube);
    const Json again = answer("match_shot_color", {{"clip_id", id(603)}, {"reference_clip_id", id(602)}});
    EXPECT_EQ(again["input_lut"], cube.string());
    EXPECT_EQ(fs::last_write_time(cube), written_at);
    EXPECT_EQ(std::distance(fs::directory_iterator(luts()), fs::directory_iterator()), 1);
    EXPECT_EQ(undo_entries(), 2u) << "one entry per match";

    // The program now shows the matched shot: the continuity distance to the
    // reference shrinks too.
    const Json report = answer("analyze_color_continuity", {{"clip_ids", {id(603)}}, {"reference_clip_id", id(602)}});
    ASSERT_TRUE(report.is_object());
    EXPECT_LT(report["clips"][2]["delta_vs_reference"]["distance"].get<double>(), far * 0.5) << report.dump();

    // One undo takes one match back (the entries stay for redo).
    ok("undo", Json::object());
    EXPECT_EQ(input_lut(603), cube.string()) << "the first match's table is still set";
    ok("undo", Json::object());
    EXPECT_EQ(input_lut(603), std::nullopt);
}

TEST_F(ShotColourTools, AProjectWithoutAFolderKeepsItsTablesInTheDataFolder) {
    const fs::path data = scratch_.path() / "data";
    test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    const Json matched = answer("match_shot_color", {{"clip_id", id(601)}, {"reference_clip_id", id(600)}});
    ASSERT_TRUE(matched.is_object());
    const fs::path cube = matched["input_lut"].get<std::string>();
    EXPECT_EQ(cube.parent_path(), data / "tavik" / "luts");
    EXPECT_TRUE(fs::is_regular_file(cube));
    EXPECT_FALSE(fs::exists(luts()));
    EXPECT_EQ(input_lut(601), cube.string());
}

TEST_F(ShotColourTools, ClearingIsOneEditWhetherOrNotATableWasSet) {
    edit([](types::ProjectState& p) {
        auto* clip = p.sequences[0].tracks[0].clips[3].get_if<types::clip::Clip>();
        clip->color_ops.input_lut = "/nowhere/old.cube";
        clip->color_ops.exposure = types::Static<double>{0.5};
    });
    const Json cleared = answer("match_shot_color", {{"clip_id", id(603)}, {"clear", true}});
    EXPECT_EQ(cleared, (Json{{"clip_id", id(603)}, {"input_lut", nullptr}, {"cleared", true}}));
    EXPECT_EQ(input_lut(603), std::nullopt);
    EXPECT_EQ(undo_entries(), 1u);
    const auto p = project();
    const auto* clip = p.sequences[0].tracks[0].clips[3].get_if<types::clip::Clip>();
    EXPECT_EQ(clip->color_ops.exposure, (std::optional<types::AnimatableValue<double>>(types::Static<double>{0.5})))
        << "the rest of the grade stays";

    EXPECT_EQ(answer("match_shot_color", {{"clip_id", id(603)}, {"clear", true}})["cleared"], true);
    EXPECT_EQ(undo_entries(), 2u);
    EXPECT_FALSE(fs::exists(luts()));
}

TEST_F(ShotColourTools, RefusedCallsRenderNothingAndChangeNothing) {
    const std::string target = id(603);
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no clip_id", {{"reference_clip_id", id(602)}}, "invalid args for match_shot_color: "},
        {"bad clip_id", {{"clip_id", "shot 4"}, {"reference_clip_id", id(602)}}, "invalid clip_id: shot 4"},
        {"clear with reference", {{"clip_id", target}, {"clear", true}, {"reference_clip_id", id(602)}},
         "clear and reference_clip_id contradict each other: drop reference_clip_id to remove the clip's Input LUT, "
         "or drop clear to match against it"},
        {"neither", {{"clip_id", target}},
         "match_shot_color needs either reference_clip_id (fit this clip's colour to that clip's) or clear: true "
         "(remove this clip's Input LUT)"},
        {"bad reference", {{"clip_id", target}, {"reference_clip_id", "ref"}}, "invalid clip_id: ref"},
        {"same clip", {{"clip_id", target}, {"reference_clip_id", target}},
         "reference clip must differ from the target clip"},
        {"unknown target", {{"clip_id", id(999)}, {"reference_clip_id", id(602)}},
         "clip " + id(999) + " is not a media clip on the active sequence"},
        {"unknown reference", {{"clip_id", target}, {"reference_clip_id", id(998)}},
         "clip " + id(998) + " is not a media clip on the active sequence"},
        {"clear of an unknown clip", {{"clip_id", id(999)}, {"clear", true}},
         "clip " + id(999) + " is not a media clip on the active sequence"},
    };
    const auto before = project();
    for (const Case& c : cases) {
        const ToolOutcome outcome = run("match_shot_color", c.args);
        EXPECT_TRUE(outcome.is_error) << c.name;
        EXPECT_NE(outcome.result.find(c.error), std::string::npos) << c.name << ": " << outcome.result;
    }
    const ToolOutcome colour = run("analyze_color_continuity", {{"clip_ids", {id(999)}}});
    EXPECT_NE(colour.result.find("media clip " + id(999) + " not found on the active sequence"), std::string::npos)
        << colour.result;
    EXPECT_EQ(project().sequences, before.sequences);
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_FALSE(fs::exists(luts()));

    // Without an active sequence.
    edit([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    EXPECT_NE(run("match_shot_color", {{"clip_id", target}, {"reference_clip_id", id(602)}}).result.find(
                  "no active sequence"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
