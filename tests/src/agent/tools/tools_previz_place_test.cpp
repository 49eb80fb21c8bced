// scene_place_shots as the agent calls it, in a folder project with one
// open sequence: shots land one after another from where the track ends,
// in order of their camera's in (ties keep document order), each clip a bin
// item whose file is its camera's page, a page already in the bin is not
// imported again, one undo of the turn's group takes every placement back,
// and what cannot be placed is refused before anything is written.

#include "agent/tools/tools_previz_place.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/tools.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_previz::place_cases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const char* const kPlaceTable = R"({"id":"t1","name":"Table","kind":"table","position":[0,0,0],"size":[1.2,0.75,0.8]})";

// 1A is listed first but starts last; 1B and 1C share an in.
const char* const kPlaceCameras = R"({"scene":"Kitchen","cameras":[
    {"id":"c1","code":"1A","in":2,"out":4,"marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]},
    {"id":"c2","code":"1B","in":0,"out":2,"marks":[{"t":0,"position":[1,1.6,4],"target":[0,1,0],"focal":35}]},
    {"id":"c3","code":"1C","in":0,"out":1.5,"marks":[{"t":0,"position":[2,1.6,4],"target":[0,1,0],"focal":35}]}]})";

class PrevizPlaceShots : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        std::ofstream(root_ / ".tavik" / "project.tavik") << "{}";
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            // V1 holds one clip over [0, 1) s; A1 is an audio track.
            types::Sequence sequence =
                test::with_audio_track(test::one_clip_sequence({.width = 320, .height = 180, .fps = 25}));
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
        }(*state_, (root_ / ".tavik" / "project.tavik").string()));
    }

    ToolOutcome run(std::string name, std::string args) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, false));
    }
    Json ok(std::string name, std::string args) {
        const ToolOutcome outcome = run(name, args);
        EXPECT_FALSE(outcome.is_error) << name << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    std::string error_of(std::string args) {
        const ToolOutcome outcome = run("scene_place_shots", args);
        EXPECT_TRUE(outcome.is_error) << args << ": " << outcome.result;
        return outcome.result;
    }
    void stage_scene() {
        ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kPlaceTable + "]}");
        ok("scene_set_camera", kPlaceCameras);
    }
    struct Placed {
        double in = 0, out = 0;
        std::string file;
    };
    // Every clip of the V1 track by id, with its media item's file.
    std::map<std::string, Placed> v1_clips() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::map<std::string, Placed>> {
            auto project = co_await s.project.project.read();
            std::map<std::string, Placed> clips;
            for (const auto& item : project->sequences[0].tracks[0].clips) {
                Placed placed{item.timeline_in().to_seconds(), item.timeline_out().to_seconds(), {}};
                if (const auto* clip = item.get_if<types::clip::Clip>()) {
                    for (const auto& media : project->media_items) {
                        if (media.id == clip->media_ref) placed.file = media.file_path;
                    }
                }
                clips[item.id().to_string()] = placed;
            }
            co_return clips;
        }(*state_));
    }
    std::size_t media_count() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto project = co_await s.project.project.read();
            co_return project->media_items.size();
        }(*state_));
    }

    test::ScratchDir scratch_{"previz-place-shots"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    ipc::testing::FakeApp app_;
};

TEST_F(PrevizPlaceShots, ShotsLandBackToBackAsPagesOfTheBinAndOneUndoOfTheTurnTakesThemAll) {
    stage_scene();
    const fs::path scene_dir = root_ / "Previz" / "Kitchen";
    // The agent turn's group around the call, as the executor opens it.
    runtime::block_on(tools::begin_undo_group(*state_, "Agent turn"));
    const Json placed = ok("scene_place_shots", R"({"scene":"Kitchen"})");
    runtime::block_on(tools::end_undo_group(*state_));
    ASSERT_TRUE(placed.is_object()) << placed;
    ASSERT_EQ(placed["clips"].size(), 3u) << placed;
    // Order of in, ties in document order; from the end of V1's clip (1 s).
    const std::vector<std::string> codes = {"1B", "1C", "1A"};
    const std::vector<double> lengths = {2.0, 1.5, 2.0};
    const auto clips = v1_clips();
    ASSERT_EQ(clips.size(), 4u);
    double cursor = 1.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& entry = placed["clips"][i];
        EXPECT_EQ(entry["code"], codes[i]) << entry;
        EXPECT_NEAR(entry["start_sec"].get<double>(), cursor, 1e-9) << entry;
        EXPECT_NEAR(entry["duration_sec"].get<double>(), lengths[i], 1.0 / 25) << entry;
        ASSERT_TRUE(entry["clip_id"].is_string()) << entry;
        const auto found = clips.find(entry["clip_id"].get<std::string>());
        ASSERT_NE(found, clips.end()) << entry;
        // The answer is where the clip actually is, each after the one before.
        EXPECT_DOUBLE_EQ(found->second.in, entry["start_sec"].get<double>());
        EXPECT_DOUBLE_EQ(found->second.out - found->second.in, entry["duration_sec"].get<double>());
        EXPECT_EQ(fs::path(found->second.file), scene_dir / (codes[i] + ".html"));
        EXPECT_TRUE(fs::is_regular_file(found->second.file));
        cursor = found->second.out;
    }
    EXPECT_DOUBLE_EQ(placed["end_sec"].get<double>(), cursor);
    EXPECT_EQ(placed["scene"], "Kitchen");
    EXPECT_EQ(placed["track_id"], "00000000-0000-4000-8000-0000000000c1");
    EXPECT_TRUE(placed["script_notes"].is_array());

    auto session = std::make_shared<state::ProjectSession>(state_);
    auto undone = runtime::block_on(sequence_undo::undo(session));
    ASSERT_TRUE(undone) << undone.error().to_string();
    EXPECT_EQ(v1_clips().size(), 1u);
}

TEST_F(PrevizPlaceShots, PagesInTheBinAreReusedAndASecondPlacingFollowsTheFirst) {
    stage_scene();
    const Json first = ok("scene_place_shots", R"({"scene":"Kitchen","cameras":["c2","c2"],"start_sec":-3})");
    ASSERT_EQ(first["clips"].size(), 2u) << first;
    // A negative start is 0; the same shot twice, back to back, one import.
    EXPECT_DOUBLE_EQ(first["clips"][0]["start_sec"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(first["clips"][1]["start_sec"].get<double>(), 2.0);
    EXPECT_EQ(first["clips"][0]["media_id"], first["clips"][1]["media_id"]);
    const std::size_t items = media_count();
    const Json second = ok("scene_place_shots", R"({"scene":"Kitchen","cameras":["c2"]})");
    EXPECT_EQ(media_count(), items);
    EXPECT_EQ(second["clips"][0]["media_id"], first["clips"][0]["media_id"]);
    EXPECT_DOUBLE_EQ(second["clips"][0]["start_sec"].get<double>(), first["end_sec"].get<double>());
}

TEST_F(PrevizPlaceShots, WhatCannotBePlacedIsRefusedAndPlacesNothing) {
    stage_scene();
    const std::size_t items = media_count();
    struct Row {
        std::string args, expected;
    };
    const std::vector<Row> rows = {
        {R"({"scene":"Kitchen","cameras":[]})", "scene \\\"Kitchen\\\" has no cameras yet; add them with scene_set_camera"},
        {R"({"scene":"Kitchen","cameras":["c1","nobody"]})", "nobody"},
        {R"({"scene":"Kitchen","track_id":"00000000-0000-4000-8000-0000000000C1"})",
         "no such video track in the open sequence"},
        {R"({"scene":"Kitchen","track_id":"not a track"})", "no such video track in the open sequence"},
        {R"({"scene":"Nowhere"})", "no scene named"},
        {R"({"scene":"Kitchen","start":1})", "invalid args for scene_place_shots: "},
    };
    for (const Row& row : rows) {
        const std::string error = error_of(row.args);
        EXPECT_NE(error.find(row.expected), std::string::npos) << row.args << ": " << error;
    }
    EXPECT_EQ(v1_clips().size(), 1u);
    EXPECT_EQ(media_count(), items);
    EXPECT_FALSE(fs::exists(root_ / "Previz" / "Kitchen" / "1A.html"));

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->active_sequence_id.reset();
    }(*state_));
    EXPECT_NE(error_of(R"({"scene":"Kitchen"})").find("no sequence is open; open one with open_sequence"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz::place_cases

namespace tavik::commands::agent_tools::tools_previz::place_cases {
namespace {

// A shot code is model output and becomes a page's file name: one that
// climbs out of the scene's folder is refused somewhere on the way, and no
// page or bin item appears outside that folder: the camera is refused
// when it is set, and the scene keeps no camera to place.
TEST_F(PrevizPlaceShots, AShotCodeThatClimbsOutOfTheSceneFolderMakesNoPageThere) {
    ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kPlaceTable + "]}");
    const ToolOutcome setting = run("scene_set_camera", R"({"scene":"Kitchen","cameras":[
        {"id":"c9","code":"../../Escaped","in":0,"out":2,"marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]}]})");
    const std::size_t items = media_count();
    const ToolOutcome placing = run("scene_place_shots", R"({"scene":"Kitchen"})");
    EXPECT_TRUE(setting.is_error) << setting.result;
    EXPECT_NE(setting.result.find("shot code \\\"../../Escaped\\\" must be 1-64 letters, digits, - or _"), std::string::npos)
        << setting.result;
    EXPECT_TRUE(placing.is_error) << placing.result;
    EXPECT_FALSE(fs::exists(root_ / "Escaped.html"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "Escaped.html"));
    EXPECT_EQ(media_count(), items);
    EXPECT_EQ(v1_clips().size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz::place_cases
