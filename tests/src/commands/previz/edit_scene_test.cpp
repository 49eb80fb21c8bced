// Editing a previz scene through the page's command, in a window with a
// folder project: the file is rewritten only when its text changes, never
// over another program's change, as one undo step whose undo and redo put
// back the exact bytes; the pages are told of each write.

#include "commands/previz/edit_scene.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/previz/previz_commands.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "ipc/dispatch.hpp"
#include "previz_scene/document_keeping.hpp"
#include "previz_scene/install.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_scene/scene_write_hook.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::previz {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The fixture scene as a person wrote it (one line per element, keys in
// their own order), with a key no record knows.
std::string hand_written_scene() {
    std::string text = slurp(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json");
    text.insert(text.find('{') + 1, "\"notes\":\"kept\",");
    return text;
}

// The same scene as the writer puts it.
std::string writer_form(const std::string& text) {
    auto parsed = previz_scene::parse_keeping(text);
    EXPECT_TRUE(parsed) << parsed.error().to_string();
    return *previz_scene::document_keeping(parsed->scene, parsed->kept);
}

struct FileStamp {
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {info.st_ino, std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

previz_scene::SceneEdit edit_of(const Json& value) {
    auto edit = json::from_value<previz_scene::SceneEdit>(value);
    EXPECT_TRUE(edit) << edit.error().to_string();
    return edit ? *edit : previz_scene::SceneEdit{};
}

// An EditRejected answer as the page receives it.
std::string rejection(const std::string& reason) {
    Json error;
    error["code"] = "EditRejected";
    error["details"] = reason;
    return "error:" + error.dump();
}

constexpr const char* kConflict = "EditRejected: File changed since it was read; read it again before writing";
// Moves the table half a metre along x.
const Json kMoveTable = Json::parse(R"({"set":[{"id":"t1","name":"Table","kind":"table","position":[0.5,0,0],"size":[1.2,0.75,0.8]}]})");

class EditPrevizScene : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        scene_ = root_ / "Previz" / "Kitchen";
        fs::create_directories(scene_);
        file_ = scene_ / "scene.json";
        state_ = state::app::testing::make_main_state("Film");
        set_entry((root_ / ".tavik" / "project.tavik").string());
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
        previz_scene::set_scene_write_hook(nullptr);
        previz_scene::install(app_);
    }
    void TearDown() override { previz_scene::set_scene_write_hook(nullptr); }

    void set_entry(std::optional<std::string> entry) {
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, std::move(entry)));
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : stack->entries()) labels.push_back(entry.label);
            co_return labels;
        }(*state_));
    }
    std::vector<std::string> written() const {
        std::vector<std::string> out;
        for (const auto& emitted : app_.emitted()) {
            if (emitted.event == previz_scene::kSceneWrittenEvent) out.push_back(emitted.payload.get<std::string>());
        }
        return out;
    }

    std::string call(const std::string& command, Json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string edit(const fs::path& folder, Json change, const std::string& label = "Move Table") {
        return call("edit_previz_scene", {{"sceneDir", folder.string()}, {"edit", std::move(change)}, {"label", label}});
    }
    // The scene the folder holds now, as the command answers it.
    std::string read_back_answer() const {
        auto scene = previz_scene::read_scene(scene_);
        EXPECT_TRUE(scene) << scene.error().to_string();
        return "json:" + *json::to_text(*scene, previz_scene::kSceneCompact);
    }

    test::ScratchDir scratch_{"edit-previz-scene"};
    fs::path root_;
    fs::path scene_;
    fs::path file_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(EditPrevizScene, AnEditThatChangesNothingTouchesNothing) {
    const std::string text = writer_form(hand_written_scene());
    put(file_, text);
    const FileStamp before = stamp_of(file_);
    // The table put where it already stands, and the empty edit.
    for (const Json& change : {Json::parse(R"({"set":[{"id":"t1","name":"Table","kind":"table","position":[0,0,0],"size":[1.2,0.75,0.8]}]})"),
                               Json::object()}) {
        EXPECT_EQ(edit(scene_, change), read_back_answer()) << change.dump();
    }
    EXPECT_EQ(slurp(file_), text);
    EXPECT_EQ(stamp_of(file_), before);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(written().empty());
}

TEST_F(EditPrevizScene, WritesTheWritersFormAsOneStepThatUndoesToTheExactBytes) {
    const std::string hand = hand_written_scene();
    put(file_, hand);

    // Nothing changed but the layout: still one rewrite and one step.
    EXPECT_EQ(edit(scene_, Json::object(), "Tidy"), read_back_answer());
    EXPECT_EQ(slurp(file_), writer_form(hand));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Tidy"});
    EXPECT_EQ(written(), std::vector<std::string>{scene_.string()});

    const std::string tidy = slurp(file_);
    const std::string answer = edit(scene_, kMoveTable);
    EXPECT_EQ(answer, read_back_answer());
    // The key no record knows stays in the file and is not in the answer.
    EXPECT_NE(slurp(file_).find("\"notes\": \"kept\""), std::string::npos);
    EXPECT_EQ(answer.find("notes"), std::string::npos);
    EXPECT_NE(answer.find(R"("position":[0.5,0.0,0.0])"), std::string::npos) << answer;
    const std::string moved = slurp(file_);
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Tidy", "Move Table"}));

    EXPECT_TRUE(call("undo", Json::object()).starts_with("json:"));
    EXPECT_EQ(slurp(file_), tidy);
    EXPECT_TRUE(call("undo", Json::object()).starts_with("json:"));
    EXPECT_EQ(slurp(file_), hand);
    EXPECT_TRUE(call("redo", Json::object()).starts_with("json:"));
    EXPECT_EQ(slurp(file_), tidy);
    EXPECT_TRUE(call("redo", Json::object()).starts_with("json:"));
    EXPECT_EQ(slurp(file_), moved);
    // Each write, the undo and redo replays included, told the pages.
    EXPECT_EQ(written().size(), 6u);

    // Once another program changed the file, neither undo nor redo writes.
    EXPECT_TRUE(call("undo", Json::object()).starts_with("json:"));
    EXPECT_EQ(slurp(file_), tidy);
    const std::string outside = tidy + " ";
    put(file_, outside);
    const auto refused = [&](const char* command) {
        const std::string got = call(command, Json::object());
        if (!got.starts_with("error:")) return got;
        const Json error = Json::parse(got.substr(6));
        return error["code"].get<std::string>() + ": " + error["details"].get<std::string>();
    };
    EXPECT_EQ(refused("redo"), kConflict);
    EXPECT_EQ(refused("undo"), kConflict);
    EXPECT_EQ(slurp(file_), outside);
}

TEST_F(EditPrevizScene, NeverWritesOverAChangeMadeAfterTheRead) {
    const std::string text = writer_form(hand_written_scene());
    put(file_, text);
    const std::string other = text + "\n";
    auto editing = edit_scene_with_seam(state_, scene_.string(), edit_of(kMoveTable),
                                        "Move Table", false, [&] { put(file_, other); });
    auto edited = runtime::block_on(std::move(editing));
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().to_string(), "Edit rejected: File changed since it was read; read it again before writing");
    EXPECT_EQ(slurp(file_), other);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(written().empty());
}

TEST_F(EditPrevizScene, RefusesFoldersOutsideTheProjectAndEditsThatBreakTheScene) {
    const std::string text = writer_form(hand_written_scene());
    put(file_, text);
    const fs::path outside = fs::canonical(scratch_.path()) / "Elsewhere";
    fs::create_directories(outside);
    put(outside / "scene.json", text);
    const fs::path link_out = root_ / "Previz" / "Linked";
    fs::create_directory_symlink(outside, link_out);
    const fs::path file_link = root_ / "Previz" / "FileLink";
    fs::create_directories(file_link);
    fs::create_symlink(outside / "scene.json", file_link / "scene.json");
    const fs::path empty = root_ / "Previz" / "Empty";
    fs::create_directories(empty);
    const fs::path dir_named_scene = root_ / "Previz" / "Odd";
    fs::create_directories(dir_named_scene / "scene.json");

    for (const fs::path& folder : {outside, link_out, file_link, empty, dir_named_scene, root_ / "Previz" / "Missing",
                                   root_ / "Previz" / "Kitchen" / ".." / ".." / ".." / "Elsewhere"}) {
        const std::string got = edit(folder, kMoveTable);
        EXPECT_EQ(got, rejection(folder.string() + " is not a scene of the open project")) << folder;
    }
    EXPECT_EQ(slurp(outside / "scene.json"), text);

    // Refused edits: an id that is not there, a rule broken, an edit that
    // does not read. The file keeps its bytes.
    const FileStamp before = stamp_of(file_);
    const std::vector<std::pair<Json, std::string>> refusals = {
        {Json::parse(R"({"remove":["nobody"]})"), R"(nothing in the scene has the id \"nobody\")"},
        {Json::parse(R"({"set":[{"id":"bad id","name":"B","position":[0,0,0],"size":[1,1,1]}]})"), "bad id"},
        {Json::parse(R"({"sets":[]})"), "unknown field `sets`"},
    };
    for (const auto& [change, words] : refusals) {
        const std::string got = edit(scene_, change);
        EXPECT_TRUE(got.starts_with("error:")) << got;
        EXPECT_NE(got.find(words), std::string::npos) << got;
    }
    // Arguments missing or of the wrong type are refused before the folder
    // is looked at.
    const std::string missing_edit = call("edit_previz_scene", {{"sceneDir", scene_.string()}, {"label", "x"}});
    EXPECT_TRUE(missing_edit.starts_with("error:\"invalid args `edit` for command `edit_previz_scene`")) << missing_edit;
    const std::string bad_label =
        call("edit_previz_scene", {{"sceneDir", scene_.string()}, {"edit", Json::object()}, {"label", 3}});
    EXPECT_TRUE(bad_label.starts_with("error:\"invalid args `label` for command `edit_previz_scene`")) << bad_label;
    EXPECT_EQ(stamp_of(file_), before);
    EXPECT_EQ(slurp(file_), text);
    EXPECT_TRUE(undo_labels().empty());

    // Without a project folder no folder is a scene of it.
    set_entry(std::nullopt);
    EXPECT_EQ(edit(scene_, kMoveTable), R"(error:{"code":"AgentToolRejected","details":"no project open"})");
}

// The second edit reads only after the first has written: otherwise its
// digest check would refuse it, or it would write over the first's change.
TEST_F(EditPrevizScene, TwoEditsOfOneProjectTakeTurns) {
    put(file_, writer_form(hand_written_scene()));
    const Json move_door = Json::parse(
        R"({"set":[{"id":"d1","name":"Door","kind":"door","position":[3.5,0,0],"size":[0.9,2,0.1]}]})");
    auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    Result<EditedScene> first = std::unexpected(TavikError::edit_rejected("not run"));
    Result<EditedScene> second = first;
    std::thread a([&] {
        first = runtime::block_on(edit_scene_with_seam(state_, scene_.string(), edit_of(kMoveTable), "Move Table", false, slow));
    });
    std::thread b([&] {
        second = runtime::block_on(edit_scene_with_seam(state_, scene_.string(), edit_of(move_door), "Move Door", false, slow));
    });
    a.join();
    b.join();
    const std::pair<Result<EditedScene>&, Result<EditedScene>&> both{first, second};
    ASSERT_TRUE(both.first) << both.first.error().to_string();
    ASSERT_TRUE(both.second) << both.second.error().to_string();
    auto scene = previz_scene::read_scene(scene_);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->set[0].position[0], 0.5);
    EXPECT_EQ(scene->set[1].position[0], 3.5);
    EXPECT_EQ(undo_labels().size(), 2u);
}

// The agent's staging tool joins its open group; the page's edit stands
// alone even while a group is open.
TEST_F(EditPrevizScene, JoinsAnOpenGroupOnlyWhenAsked) {
    put(file_, writer_form(hand_written_scene()));
    auto with_stack = [&](auto step) {
        runtime::block_on([](state::app::AppState& s, decltype(step) step) -> runtime::Task<void> {
            auto stack = co_await s.project.undo.lock();
            step(*stack);
        }(*state_, step));
    };
    with_stack([](state::UndoStack& stack) { stack.begin_sequence_group("Stage the scene", std::nullopt); });
    const Json move_door = Json::parse(
        R"({"set":[{"id":"d1","name":"Door","kind":"door","position":[3.5,0,0],"size":[0.9,2,0.1]}]})");
    ASSERT_TRUE(runtime::block_on(edit_scene(state_, scene_.string(), edit_of(kMoveTable), "Move Table", true)));
    ASSERT_TRUE(runtime::block_on(edit_scene(state_, scene_.string(), edit_of(move_door), "Move Door", false)));
    with_stack([](state::UndoStack& stack) { stack.finish_group_level(); });
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Move Door", "Stage the scene"}));
}

}  // namespace
}  // namespace tavik::commands::previz
