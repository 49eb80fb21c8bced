// The previz scene tools as the agent calls them, through the dispatcher in
// a window with a folder project: arguments are read strictly before the
// project is looked at, staging writes "scene.json" as one undo step that
// undoes to the exact bytes, names stay inside the project, and a large
// scene is answered as a summary.

#include "agent/tools/tools_previz_scene.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "previz_scene/scene_read.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::tools_previz {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string pz_slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kTable = R"({"id":"t1","name":"Table","kind":"table","position":[0,0,0],"size":[1.2,0.75,0.8]})";

class PrevizSceneTools : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        std::ofstream(root_ / ".tavik" / "project.tavik") << "{}";
        set_fps(25);
    }

    void set_fps(double fps) {
        runtime::block_on([](state::app::AppState& s, std::string entry, double rate) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            types::Sequence sequence = test::one_clip_sequence({.width = 320, .height = 180, .fps = 25});
            sequence.fps = rate;
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
        }(*state_, (root_ / ".tavik" / "project.tavik").string(), fps));
    }

    ToolOutcome run(std::string name, std::string args) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, false));
    }
    // A successful call's result, or a failure showing the error text.
    Json ok(std::string name, std::string args) {
        const ToolOutcome outcome = run(name, args);
        EXPECT_FALSE(outcome.is_error) << name << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    std::string error_of(std::string name, std::string args) {
        const ToolOutcome outcome = run(name, args);
        EXPECT_TRUE(outcome.is_error) << name << " " << args << ": " << outcome.result;
        const Json parsed = Json::parse(outcome.result, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].dump() : outcome.result;
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : stack->entries()) labels.push_back(entry.label);
            co_return labels;
        }(*state_));
    }
    void undo() {
        auto session = std::make_shared<state::ProjectSession>(state_);
        auto undone = runtime::block_on(sequence_undo::undo(session));
        ASSERT_TRUE(undone) << undone.error().to_string();
    }
    std::vector<std::string> files_under(const fs::path& folder) const {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    test::ScratchDir scratch_{"previz-scene-tools"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    ipc::testing::FakeApp app_;
};

TEST_F(PrevizSceneTools, ArgumentsAreReadStrictlyBeforeTheProjectIsTouched) {
    const auto before = files_under(scratch_.path());
    struct Row {
        std::string tool, args, expected_part;
    };
    const std::vector<Row> rows = {
        {"scene_get", R"({"name":"Kitchen"})", "invalid args for scene_get: "},
        {"scene_stage", R"({"scene":"Kitchen","props":[]})", "invalid args for scene_stage: "},
        {"scene_stage", R"({"set":[]})", "invalid args for scene_stage: "},
        {"scene_set_camera", R"({"scene":"Kitchen","lens":35})", "invalid args for scene_set_camera: "},
        // A name beside no code is not shorthand: the reader refuses `name`.
        {"scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"c1","name":"A","in":0,"out":1,"marks":[]}]})",
         "name"},
    };
    for (const Row& row : rows) {
        const std::string error = error_of(row.tool, row.args);
        EXPECT_NE(error.find(row.expected_part), std::string::npos) << row.tool << " " << row.args << ": " << error;
    }
    // Malformed text reads as null for staging (a type message), while
    // set_camera, whose shorthand changes nothing, reports the syntax.
    const std::string stage_error = error_of("scene_stage", R"({"scene":)");
    const std::string camera_error = error_of("scene_set_camera", R"({"scene":)");
    EXPECT_NE(stage_error, camera_error);
    EXPECT_NE(stage_error.find("null"), std::string::npos) << stage_error;
    EXPECT_EQ(files_under(scratch_.path()), before);
    EXPECT_TRUE(undo_labels().empty());
}

TEST_F(PrevizSceneTools, UnknownScenesAndToolsAreRefused) {
    auto unknown = runtime::block_on(execute("scene_Get", "{}", &app_, state_, false));
    EXPECT_TRUE(unknown.is_error);
    EXPECT_NE(unknown.result.find("unknown scene tool scene_Get"), std::string::npos) << unknown.result;

    // A folder without scene.json is no scene; set_camera never starts one.
    fs::create_directories(root_ / "Previz" / "Empty");
    EXPECT_NE(error_of("scene_get", R"({"scene":"Empty"})")
                  .find(R"(no scene named \"Empty\"; scene_get lists the scenes, scene_stage starts one)"),
              std::string::npos);
    EXPECT_NE(error_of("scene_set_camera", R"({"scene":"Nowhere","cameras":[]})").find("no scene named"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "Previz" / "Nowhere"));
    EXPECT_EQ(ok("scene_get", "{}"), Json::parse(R"({"scenes":[]})"));
}

TEST_F(PrevizSceneTools, NamesThatClimbOutStayInTheProject) {
    const fs::path outside = fs::canonical(scratch_.path()) / "Elsewhere";
    fs::create_directories(outside);
    const auto before = files_under(scratch_.path());
    for (const std::string& name : std::vector<std::string>{"../Elsewhere", "../../Elsewhere", "Previz/../../Elsewhere", "..", ".hidden",
                                   outside.string(), (root_ / ".." / "Elsewhere").string()}) {
        const Json args = {{"scene", name}, {"set", Json::array({Json::parse(kTable)})}};
        const ToolOutcome outcome = run("scene_stage", args.dump());
        EXPECT_TRUE(outcome.is_error) << name << ": " << outcome.result;
    }
    EXPECT_EQ(files_under(scratch_.path()), before);
    EXPECT_TRUE(undo_labels().empty());
}

TEST_F(PrevizSceneTools, StagingCreatesOnceWritesOneStepAndUndoesToTheBytes) {
    const std::string first = std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}";
    const Json created = ok("scene_stage", first);
    const fs::path folder = root_ / "Previz" / "Kitchen";
    ASSERT_TRUE(fs::is_regular_file(folder / "scene.json"));
    // The agent works on its canvas copy from here on.
    const fs::path canvas = created["scene_dir"].get<std::string>();
    EXPECT_NE(canvas, folder);
    const fs::path file = canvas / "scene.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["canvas_only"], true);
    EXPECT_EQ(created["set"], Json::array({"t1"}));
    EXPECT_EQ(created["script_notes"], Json::array());
    EXPECT_FALSE(created.contains("placeholders"));
    // No cameras: no plan page, and the note that says so.
    ASSERT_TRUE(created["staging_notes"].is_array()) << created.dump();
    EXPECT_NE(created["staging_notes"].dump().find("This scene has no cameras yet"), std::string::npos);
    EXPECT_TRUE(created["next"].is_string());
    EXPECT_FALSE(fs::exists(canvas / ".shots" / "plan.html"));
    auto scene = previz_scene::read_scene(folder);
    ASSERT_TRUE(scene) << scene.error().to_string();
    EXPECT_EQ(scene->fps, 25);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Stage Previz Scene"});

    // The same edit again: created false, nothing written or recorded.
    const std::string bytes = pz_slurp(file);
    const auto written_at = fs::last_write_time(file);
    const Json again = ok("scene_stage", first);
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["scene_dir"], created["scene_dir"]);
    EXPECT_EQ(pz_slurp(file), bytes);
    EXPECT_EQ(fs::last_write_time(file), written_at);
    EXPECT_EQ(undo_labels().size(), 1u);

    // A piece of a kind that does not exist is drawn as a box and named.
    const fs::path saved = fs::canonical(scratch_.path()) / "before.json";
    fs::copy_file(file, saved);
    const Json boxed = ok("scene_stage", R"({"scene":"Kitchen","set":[{"id":"p1","name":"Piano","kind":"piano",
        "position":[2,0,0],"size":[1.5,1,0.6]}]})");
    ASSERT_TRUE(boxed.contains("placeholders")) << boxed.dump();
    EXPECT_EQ(boxed["placeholders"]["drawn_as_box"], Json::array({"Piano (piano)"}));
    EXPECT_EQ(boxed["placeholders"]["kinds"].size(), 26u);
    EXPECT_EQ(boxed["set"], Json::array({"t1", "p1"}));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Stage Previz Scene", "Stage Previz Scene"}));
    EXPECT_NE(pz_slurp(file), bytes);

    undo();
    const std::string command = "cmp -s '" + saved.string() + "' '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "undo did not restore scene.json byte for byte";
}

TEST_F(PrevizSceneTools, ANewSceneWithoutAUsableRateStartsAtThirty) {
    set_fps(0);
    ok("scene_stage", R"({"scene":"Night"})");
    auto scene = previz_scene::read_scene(root_ / "Previz" / "Night");
    ASSERT_TRUE(scene) << scene.error().to_string();
    EXPECT_EQ(scene->fps, 30);
}

TEST_F(PrevizSceneTools, AStagingNeverWritesOverAnotherWritersChange) {
    ok("scene_stage", R"({"scene":"Kitchen"})");
    const Json staged = ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}");
    const fs::path file = fs::path(staged["scene_dir"].get<std::string>()) / "scene.json";
    ASSERT_EQ(undo_labels().size(), 1u);  // the creation itself is no undo step
    // Another writer changes the file after the staging: the undo of the
    // staging was recorded against the staged text's digest, so it is
    // refused and the other writer's bytes stay.
    const std::string other = pz_slurp(file) + "\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
    auto session = std::make_shared<state::ProjectSession>(state_);
    auto undone = runtime::block_on(sequence_undo::undo(session));
    EXPECT_FALSE(undone);
    EXPECT_EQ(pz_slurp(file), other);
}

TEST_F(PrevizSceneTools, SetCameraDropsNamesAndSpreadsTheMove) {
    ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}");
    const Json set = ok("scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"cam_a","code":"1A","name":"Wide",
        "in":0,"out":4,"move":"push-in","marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35},
        {"t":2,"position":[0,1.6,3],"target":[0,1,0],"focal":35,"move":"locked"}]}]})");
    EXPECT_EQ(set["ignored_camera_names"], Json::array({"cam_a"}));
    EXPECT_TRUE(set["camera_name_note"].is_string());
    EXPECT_EQ(set["cameras"].size(), 1u);
    EXPECT_EQ(undo_labels().back(), "Set Previz Camera");
    auto scene = previz_scene::read_scene(set["scene_dir"].get<std::string>());
    ASSERT_TRUE(scene) << scene.error().to_string();
    ASSERT_EQ(scene->cameras.size(), 1u);
    const Json marks = *json::to_value(scene->cameras[0].marks);
    EXPECT_EQ(marks[0]["move"], "push-in");
    EXPECT_EQ(marks[1]["move"], "locked");

    // The plan page is written once: staging the same scene again leaves it.
    const fs::path plan = fs::path(set["scene_dir"].get<std::string>()) / ".shots" / "plan.html";
    ASSERT_TRUE(fs::is_regular_file(plan));
    const auto planned_at = fs::last_write_time(plan);
    ok("scene_stage", R"({"scene":"Kitchen"})");
    EXPECT_EQ(fs::last_write_time(plan), planned_at);
}

TEST(PrevizCameraShorthand, TheThreePassesRewriteOnlyWhatTheyKnow) {
    struct Row {
        const char* label;
        const char* in;
        const char* out;
        std::vector<std::string> dropped;
    };
    const std::vector<Row> rows = {
        {"name beside id and code", R"({"cameras":[{"id":"cam_a","code":"1A","name":"Wide"}]})",
         R"({"cameras":[{"id":"cam_a","code":"1A"}]})", {"cam_a"}},
        {"name without code stays", R"({"cameras":[{"id":"cam_a","name":"Wide"}]})",
         R"({"cameras":[{"id":"cam_a","name":"Wide"}]})", {}},
        {"sizes gain -up only when that is a size",
         R"({"cameras":[{"marks":[{"frame":{"size":"close"}},{"frame":{"size":"medium"}},{"frame":{"size":"wide"}},
            {"frame":{"size":"extreme-close"}},{"frame":{"size":"close-up"}},{"frame":{"size":3}}]}]})",
         R"({"cameras":[{"marks":[{"frame":{"size":"close-up"}},{"frame":{"size":"medium"}},{"frame":{"size":"wide"}},
            {"frame":{"size":"extreme-close-up"}},{"frame":{"size":"close-up"}},{"frame":{"size":3}}]}]})",
         {}},
        {"the camera's move goes to marks without one",
         R"({"cameras":[{"move":"push-in","marks":[{"t":0},{"t":1,"move":"locked"},{"t":2},7]}]})",
         R"({"cameras":[{"marks":[{"t":0,"move":"push-in"},{"t":1,"move":"locked"},{"t":2,"move":"push-in"},7]}]})",
         {}},
        {"empty marks drop the move", R"({"cameras":[{"move":"track","marks":[]}]})", R"({"cameras":[{"marks":[]}]})",
         {}},
        {"no marks keep the move", R"({"cameras":[{"move":"track"}]})", R"({"cameras":[{"move":"track"}]})", {}},
        {"cameras not a list", R"({"cameras":{"id":"x","code":"y","name":"z"}})",
         R"({"cameras":{"id":"x","code":"y","name":"z"}})", {}},
        {"not an object", "null", "null", {}},
    };
    for (const Row& row : rows) {
        Json value = Json::parse(row.in);
        EXPECT_EQ(camera_shorthand::read(value), row.dropped) << row.label;
        EXPECT_EQ(value, Json::parse(row.out)) << row.label;
    }
}

// A scene file whose compact text is exactly `bytes` long, padded through
// the first piece's name.
previz_scene::Scene pz_scene_of_size(std::size_t bytes) {
    previz_scene::Scene scene;
    scene.version = 1;
    scene.id = "0123456789ab";
    scene.name = "Big";
    scene.fps = 24;
    for (int i = 0; i < 300; ++i) {
        auto piece = json::from_text<previz_scene::SetPiece>(
            R"({"id":"p)" + std::to_string(i) + R"(","name":"Box","kind":"box","position":[0,0,0],"size":[1,1,1]})");
        EXPECT_TRUE(piece) << piece.error().to_string();
        scene.set.push_back(*piece);
    }
    const std::size_t base = json::to_text(scene, previz_scene::kSceneCompact)->size();
    EXPECT_LE(base, bytes);
    // Names are at most 120 characters: the padding is spread over pieces.
    std::size_t left = bytes - base;
    for (auto& piece : scene.set) {
        const std::size_t here = std::min<std::size_t>(left, 120 - piece.name.size());
        piece.name += std::string(here, 'x');
        left -= here;
    }
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(json::to_text(scene, previz_scene::kSceneCompact)->size(), bytes);
    return scene;
}

TEST_F(PrevizSceneTools, SceneGetAnswersASummaryPastTheBound) {
    for (std::size_t bytes : {kSceneViewLimit, kSceneViewLimit + 1}) {
        const fs::path folder = root_ / "Previz" / "Big";
        fs::create_directories(folder);
        const previz_scene::Scene scene = pz_scene_of_size(bytes);
        std::ofstream(folder / "scene.json", std::ios::binary | std::ios::trunc)
            << *json::to_text(scene, previz_scene::kScenePretty);
        const Json view = ok("scene_get", R"({"scene":"Big"})");
        ASSERT_TRUE(view.is_object() && view.contains("scene")) << bytes;
        EXPECT_EQ(view["name"], "Big");
        if (bytes == kSceneViewLimit) {
            EXPECT_FALSE(view["scene"].contains("too_large")) << bytes;
            EXPECT_EQ(view["scene"]["set"].size(), 300u);
            EXPECT_TRUE(view["scene"]["set"][0].is_object());
        } else {
            EXPECT_EQ(view["scene"]["too_large"], true);
            EXPECT_EQ(view["scene"]["set"][0], "p0");
            EXPECT_EQ(view["scene"]["set"].size(), 300u);
            EXPECT_LT(view.dump().size(), 10000u);
        }
    }
    // null lists, like an absent key.
    EXPECT_EQ(ok("scene_get", R"({"scene":null})")["scenes"].size(), 1u);
}

TEST_F(PrevizSceneTools, ShotsFindTheirMediaByPathTheFirstItemWinning) {
    ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}");
    ok("scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"c1","code":"1A","in":0,"out":2,
        "marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]},{"id":"c2","code":"1B","in":2,"out":4,
        "marks":[{"t":0,"position":[1,1.6,4],"target":[0,1,0],"focal":35}]}]})");
    const Json none = ok("scene_get", R"({"scene":"Kitchen"})");
    EXPECT_EQ(none["shots"], Json::parse(R"([{"camera":"c1","code":"1A","media_id":null},
        {"camera":"c2","code":"1B","media_id":null}])"));
    const std::string folder = (root_ / "Previz" / "Kitchen").string();
    runtime::block_on([](state::app::AppState& s, std::string scene_folder) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        types::MediaItem first;
        first.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
        first.file_path = scene_folder + "//./1A.html";
        types::MediaItem second = first;
        second.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a2");
        second.file_path = scene_folder + "/1A.html";
        project->media_items = {first, second};
    }(*state_, folder));
    const Json placed = ok("scene_get", R"({"scene":"Kitchen"})");
    EXPECT_EQ(placed["shots"][0]["media_id"], "00000000-0000-4000-8000-0000000000a1");
    EXPECT_TRUE(placed["shots"][1]["media_id"].is_null());
}

TEST_F(PrevizSceneTools, RefreshRewritesOnlyPlacedShotsThatChanged) {
    ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}");
    ok("scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"c1","code":"1A","in":0,"out":2,
        "marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]},{"id":"c2","code":"1B","in":2,"out":4,
        "marks":[{"t":0,"position":[1,1.6,4],"target":[0,1,0],"focal":35}]}]})");
    const fs::path shots = root_ / "Previz" / "Kitchen";
    const auto refresh = [&] {
        auto outcome = runtime::block_on(
            execute("scene_place_shots", R"({"scene":"Kitchen","refresh":true})", &app_, state_, false));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    };
    // Nothing placed: nothing refreshed, no page written.
    EXPECT_EQ(refresh(), Json::parse(R"({"refreshed":[],"scene":"Kitchen"})"));
    EXPECT_FALSE(fs::exists(shots / "1A.html"));

    runtime::block_on([](state::app::AppState& s, std::string page) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        types::MediaItem item;
        item.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");
        item.file_path = std::move(page);
        project->media_items = {item};
    }(*state_, (shots / "1A.html").string()));
    EXPECT_EQ(refresh(), Json::parse(R"({"refreshed":["1A"],"scene":"Kitchen"})"));
    EXPECT_TRUE(fs::is_regular_file(shots / "1A.html"));
    EXPECT_FALSE(fs::exists(shots / "1B.html"));
    // The page on disk is current: nothing to redraw.
    EXPECT_EQ(refresh(), Json::parse(R"({"refreshed":[],"scene":"Kitchen"})"));
}

TEST_F(PrevizSceneTools, ExtractChecksTheSelectionAndTheCameraBeforeRendering) {
    ok("scene_stage", std::string(R"({"scene":"Kitchen","set":[)") + kTable + "]}");
    ok("scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"c1","code":"1A","in":0,"out":2,
        "marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]}]})");
    const auto before = files_under(root_);
    struct Row {
        std::string args, expected_part;
    };
    const std::vector<Row> rows = {
        {R"({"scene":"Kitchen","camera":"c1"})", "invalid args for scene_extract: "},
        {R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"still","time_sec":1}})",
         "invalid args for scene_extract: selection: "},
        {R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"range","time_sec":1,"start_sec":0,"end_sec":1}})",
         "invalid args for scene_extract: selection: "},
        {R"({"scene":"Kitchen","camera":"c1","selection":7})", "invalid args for scene_extract: selection: "},
        {R"({"scene":"Attic","camera":"c1","selection":{"kind":"frame","time_sec":1}})", "no scene named"},
        // The camera lookup names the scene's cameras.
        {R"({"scene":"Kitchen","camera":"c9","selection":{"kind":"frame","time_sec":1}})", "c1"},
        {R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"frame","time_sec":2}})",
         "the frame must be inside the camera's shot"},
        // A sequence completed from the plan reaches the renderer, which
        // this window does not have.
        {R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"sequence"}})", "the media runtime is unavailable"},
        {R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"frame","time_sec":0}})",
         "the media runtime is unavailable"},
    };
    for (const Row& row : rows) {
        const std::string error = error_of("scene_extract", row.args);
        EXPECT_NE(error.find(row.expected_part), std::string::npos) << row.args << ": " << error;
    }
    EXPECT_EQ(files_under(root_), before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz
