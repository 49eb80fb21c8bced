// The previz page's scene commands, called through the dispatcher in a
// window whose project is a real folder: listing, creating (names moved on
// past what is taken, the frame rate of the active sequence), reading,
// canvas copies and shot pages, each refusing folders outside the project.

#include "commands/previz/scene_commands.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/previz/previz_commands.hpp"
#include "ipc/dispatch.hpp"
#include "previz_scene/scene_read.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::previz::scene_commands_cases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string fixture_scene() { return slurp(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"); }

std::string failure(const std::string& code, const std::string& details) {
    return "error:" + Json{{"code", code}, {"details", details}}.dump();
}
std::string answer(const Json& value) { return "json:" + value.dump(); }

types::Sequence sequence_at(double fps) {
    types::Sequence sequence;
    sequence.id = utils::Uuid::v4();
    sequence.name = "S";
    sequence.fps = fps;
    return sequence;
}

class PrevizSceneCommands : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(scratch_.path());
        root_ = base_ / "Film";
        fs::create_directories(root_ / ".tavik");
        kitchen_ = root_ / "Previz" / "Kitchen";
        put(kitchen_ / "scene.json", fixture_scene());
        state_ = state::app::testing::make_main_state("Film");
        set_entry((root_ / ".tavik" / "project.tavik").string());
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        ASSERT_TRUE(register_commands(dispatcher_));
    }

    void set_entry(std::optional<std::string> entry) {
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state_, std::move(entry)));
    }
    void set_sequences(std::vector<types::Sequence> sequences, std::optional<utils::Uuid> active) {
        runtime::block_on([](state::app::AppState& s, std::vector<types::Sequence> list,
                             std::optional<utils::Uuid> id) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->sequences = std::move(list);
            project->active_sequence_id = id;
        }(*state_, std::move(sequences), active));
    }

    std::string call(const std::string& command, Json body, const std::string& window = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), window, &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string create(const std::string& name, const fs::path& expected) {
        return call("create_previz_scene", {{"name", name}, {"expectedProjectRoot", expected.string()}});
    }
    double fps_of(const fs::path& folder) {
        auto scene = previz_scene::read_scene(folder);
        EXPECT_TRUE(scene) << scene.error().to_string();
        return scene ? scene->fps : std::numeric_limits<double>::quiet_NaN();
    }

    test::ScratchDir scratch_{"previz-scene-commands"};
    fs::path base_;
    fs::path root_;
    fs::path kitchen_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(PrevizSceneCommands, CreateMovesTheNameOnPastWhatIsTaken) {
    // "Kitchen" is a scene; "Kitchen 2" a scene somewhere else in the project.
    Json other = Json::parse(fixture_scene());
    other["name"] = "Kitchen 2";
    other["id"] = "0a0a0a0a0a0a";
    put(root_ / "Sets" / "Kitchen 2" / "scene.json", other.dump());
    const fs::path made = root_ / "Previz" / "Kitchen 3";
    EXPECT_EQ(create("  Kitchen \t", root_), answer(made.string()));
    auto scene = previz_scene::read_scene(made);
    ASSERT_TRUE(scene) << scene.error().to_string();
    EXPECT_EQ(scene->name, "Kitchen 3");

    // A folder that holds no scene, or a plain file, takes the name too.
    fs::create_directories(root_ / "Previz" / "Yard");
    put(root_ / "Previz" / "Hall", "not a scene");
    EXPECT_EQ(create("Yard", root_), answer((root_ / "Previz" / "Yard 2").string()));
    EXPECT_EQ(create("Hall", root_), answer((root_ / "Previz" / "Hall 2").string()));
    EXPECT_FALSE(fs::exists(root_ / "Previz" / "Yard" / "scene.json"));
    EXPECT_EQ(slurp(root_ / "Previz" / "Hall"), "not a scene");

    // A name the folder-name rule refuses.
    const std::string blank = create("   ", root_);
    EXPECT_TRUE(blank.starts_with(R"(error:{"code":"EditRejected","details":"scene name )")) << blank;
    EXPECT_NE(blank.find("must be 1-120 characters"), std::string::npos) << blank;
}

TEST_F(PrevizSceneCommands, CreateTakesTheActiveSequencesRateAndChecksTheProject) {
    EXPECT_EQ(create("Plain", root_), answer((root_ / "Previz" / "Plain").string()));
    EXPECT_EQ(fps_of(root_ / "Previz" / "Plain"), 30);
    const types::Sequence at_25 = sequence_at(25);
    const types::Sequence at_24 = sequence_at(24);
    set_sequences({at_25, at_24}, at_24.id);
    ASSERT_TRUE(create("Active", root_).starts_with("json:"));
    EXPECT_EQ(fps_of(root_ / "Previz" / "Active"), 24);

    // The open project named through a link passes; another project, or a
    // root that is not there, creates nothing.
    fs::create_directory_symlink(root_, base_ / "FilmLink");
    EXPECT_EQ(create("Linked", base_ / "FilmLink"), answer((root_ / "Previz" / "Linked").string()));
    fs::create_directories(base_ / "Other" / ".tavik");
    EXPECT_EQ(create("Stray", base_ / "Other"), failure("EditRejected", "The scene's project is no longer open"));
    const std::string missing = create("Stray", base_ / "Gone");
    EXPECT_TRUE(missing.starts_with(R"(error:{"code":"Io")")) << missing;
    EXPECT_FALSE(fs::exists(root_ / "Previz" / "Stray"));

    set_entry(std::nullopt);
    EXPECT_EQ(create("Stray", root_), failure("AgentToolRejected", "no project open"));
}

TEST(PrevizNewSceneFps, ActiveElseFirstElseThirty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> rates;
        std::optional<std::size_t> active;  // index, or an id no sequence has when past the end
        double expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, 30},   {{25, 24}, 1, 24},       {{25, 24}, std::nullopt, 25}, {{25, 24}, 7, 25},
        {{0}, std::nullopt, 30},  {{-24}, 0, 30},          {{nan}, 0, 30},               {{inf}, 0, 30},
        {{24, 0}, 1, 30},
    };
    for (const auto& c : cases) {
        types::ProjectState project;
        for (double rate : c.rates) project.sequences.push_back(sequence_at(rate));
        if (c.active) {
            project.active_sequence_id = *c.active < project.sequences.size() ? project.sequences[*c.active].id
                                                                             : utils::Uuid::v4();
        }
        EXPECT_EQ(new_scene_fps(project), c.expected) << c.rates.size();
    }
}

TEST_F(PrevizSceneCommands, ListReadAndCanvasCopies) {
    put(root_ / "Previz" / "Deep" / "Inner" / "scene.json", fixture_scene());
    EXPECT_EQ(call("list_previz_scenes", Json::object()),
              answer(Json::array({(root_ / "Previz" / "Deep" / "Inner").string(), kitchen_.string()})));

    const std::string read = call("read_previz_scene", {{"sceneDir", kitchen_.string()}});
    ASSERT_TRUE(read.starts_with("json:")) << read;
    EXPECT_EQ(Json::parse(read.substr(5))["name"], "Kitchen");

    // Twice the same copy, which then reads as a scene of the project.
    const std::string first = call("clone_previz_scene_to_canvas", {{"sceneDir", kitchen_.string()}});
    const fs::path copy = root_ / ".tavik" / "ai-studio" / "media" / "Previz" / "3f9c0a7b12de";
    EXPECT_EQ(first, answer(copy.string()));
    EXPECT_EQ(call("clone_previz_scene_to_canvas", {{"sceneDir", kitchen_.string()}}), first);
    const std::string copied = call("read_previz_scene", {{"sceneDir", copy.string()}});
    EXPECT_TRUE(copied.starts_with("json:")) << copied;

    const std::string bad_id = call("previz_canvas_scene_dir", {{"sceneId", "has blank"}});
    EXPECT_EQ(bad_id, failure("EditRejected", R"(scene id "has blank" must be letters, digits, - or _)"));
    const fs::path made = root_ / ".tavik" / "ai-studio" / "media" / "Previz" / "new-id";
    EXPECT_EQ(call("previz_canvas_scene_dir", {{"sceneId", "new-id"}}), answer(made.string()));
    EXPECT_TRUE(fs::is_directory(made));

    // Folders that are not scenes of the project.
    const fs::path outside = base_ / "Elsewhere";
    put(outside / "scene.json", fixture_scene());
    for (const fs::path& folder : {outside, root_ / "Previz" / "Missing", root_ / "Previz"}) {
        const std::string not_scene = folder.string() + " is not a scene of the open project";
        EXPECT_EQ(call("read_previz_scene", {{"sceneDir", folder.string()}}), failure("EditRejected", not_scene));
        EXPECT_EQ(call("clone_previz_scene_to_canvas", {{"sceneDir", folder.string()}}),
                  failure("EditRejected", not_scene));
    }
    const std::string missing_arg = call("read_previz_scene", Json::object());
    EXPECT_TRUE(missing_arg.starts_with("error:\"")) << missing_arg;

    // The project folder itself is a scene when it holds one.
    put(root_ / "scene.json", fixture_scene());
    const std::string at_root = call("read_previz_scene", {{"sceneDir", root_.string()}});
    EXPECT_TRUE(at_root.starts_with("json:")) << at_root;

    // A window that has closed acts on no project.
    sessions_->closed_editors.insert("editor-gone");
    EXPECT_EQ(call("list_previz_scenes", Json::object(), "editor-gone"),
              "error:" + Json("the project window editor-gone has closed; `list_previz_scenes` acts on no project").dump());

    // A window whose project is no folder lists nothing, and refuses the rest.
    set_entry((root_ / "Film.tavik").string());
    EXPECT_EQ(call("list_previz_scenes", Json::object()), answer(Json::array()));
    EXPECT_EQ(call("read_previz_scene", {{"sceneDir", kitchen_.string()}}),
              failure("AgentToolRejected", "open project is not a canonical workspace"));
    EXPECT_EQ(call("previz_canvas_scene_dir", {{"sceneId", "new-id"}}),
              failure("AgentToolRejected", "open project is not a canonical workspace"));
}

TEST_F(PrevizSceneCommands, WriteShotsWritesOnlyIntoScenesOfTheProject) {
    const std::string written = call("write_previz_shots", {{"sceneDir", kitchen_.string()}});
    EXPECT_EQ(written, answer(Json::array({(kitchen_ / "1A.html").string(), (kitchen_ / "1B.html").string()})));
    EXPECT_TRUE(fs::is_regular_file(kitchen_ / "1A.html"));
    // Unchanged pages are answered too.
    EXPECT_EQ(call("write_previz_shots", {{"sceneDir", kitchen_.string()}}), written);

    const fs::path outside = base_ / "Elsewhere";
    put(outside / "scene.json", fixture_scene());
    fs::create_directory_symlink(outside, root_ / "Previz" / "LinkOut");
    for (const fs::path& folder : {outside, root_ / "Previz" / "LinkOut"}) {
        EXPECT_EQ(call("write_previz_shots", {{"sceneDir", folder.string()}}),
                  failure("EditRejected", folder.string() + " is not a scene of the open project"));
    }
    EXPECT_FALSE(fs::exists(outside / "1A.html"));
    EXPECT_FALSE(fs::exists(outside / "1B.html"));

    // A scene the shot writer refuses (two cameras with one shot code).
    Json twins = Json::parse(fixture_scene());
    twins["cameras"][1]["code"] = "1A";
    put(kitchen_ / "scene.json", twins.dump());
    const std::string refused = call("write_previz_shots", {{"sceneDir", kitchen_.string()}});
    EXPECT_TRUE(refused.starts_with("error:{")) << refused;
}

}  // namespace
}  // namespace tavik::commands::previz::scene_commands_cases
