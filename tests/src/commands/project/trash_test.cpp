// The project trash commands through IPC dispatch, as the page calls them:
// a trash with its event, offline items and one undo entry; undo and redo
// through the project-wide undo; finalisation after the undo period on an
// injected clock; the queue, its restore, permanent delete and emptying;
// and the rule that a project open in another window is left to it.

#include "commands/project/trash.hpp"

#include <gtest/gtest.h>

#include "agent/tools/project_files_io.hpp"
#include "media/bin_state.hpp"
#include "persistence/trash/trash_manifest.hpp"
#include "persistence/trash/trash_registry.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_folder_fixture.hpp"
#include "src/commands/project/trash_fixture.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "state/undo.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using trash_testing::write_file;

class TrashCommands : public testing::ProjectFolderTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(trash::register_trash_commands(dispatcher_));
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
        fs::remove_all(*trash_registry::registry_path());
        ASSERT_TRUE(trash_registry::store_pending_roots({}));
        now_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        ASSERT_TRUE(app_.managed().manage(std::make_shared<trash::TrashClock>(trash::TrashClock{[this] { return now_; }})));
        root_ = fs::canonical(make_project("Film").parent_path()) / "Film";
        write_file(root_ / "media/a.mov", "a");
        write_file(root_ / "media/b.mov", "b");
        write_file(root_ / "notes.txt", "n");
        open_in_window(root_, {(root_ / "media/a.mov").string(), (root_ / "media/b.mov").string(),
                               (root_ / "elsewhere.mov").string()});
    }

    std::string call_from(const std::string& label, std::string command, Json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), label, &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    Json ok(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
        const std::string got = call_from(label, command, std::move(args));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? Json::parse(got.substr(5)) : Json();
    }
    types::ProjectState project(state::app::AppState& s) {
        return runtime::block_on([](state::app::AppState& st) -> runtime::Task<types::ProjectState> {
            auto p = co_await st.project.project.read();
            co_return *p;
        }(s));
    }
    std::vector<std::string> labels(state::app::AppState& s) {
        return runtime::block_on([](state::app::AppState& st) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await st.project.undo.lock();
            std::vector<std::string> out;
            for (const auto& e : stack->entries()) out.push_back(e.label);
            co_return out;
        }(s));
    }
    std::vector<Json> file_events() {
        std::vector<Json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == "project:files-changed") out.push_back(e.payload);
        }
        return out;
    }
    // The first media item plays on a track of the project's one sequence.
    void use_first_item_on_timeline() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto p = co_await s.project.project.write();
            types::clip::testing::Gen g(5);
            auto c = types::clip::testing::make_media(g);
            c.media_ref = p->media_items[0].id;
            types::Track track;
            track.id = utils::Uuid::v4();
            track.track_type = types::TrackType::Video;
            track.clips.push_back(types::clip::ClipItem(c));
            types::Sequence sequence;
            sequence.tracks.push_back(std::move(track));
            p->sequences = {sequence};
        }(state()));
    }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
    tavik::json::UtcDateTime now_;
};

TEST_F(TrashCommands, TrashUndoFinaliseThenQueueAndEmpty) {
    use_first_item_on_timeline();
    const Json inspection = ok("inspect_project_file_delete", {{"paths", {path("media"), path("notes.txt")}}});
    EXPECT_EQ(inspection, Json({{"fileCount", 2}, {"inUseCount", 1}}));

    const Json trashed = ok("trash_project_files", {{"paths", {path("media/a.mov"), path("media/b.mov")}}});
    EXPECT_EQ(trashed["expiresAtMs"].get<std::int64_t>(), trash_queue::unix_ms(now_) + 300'000);
    EXPECT_FALSE(fs::exists(root_ / "media/a.mov"));
    ASSERT_EQ(file_events().size(), 1u);
    EXPECT_EQ(file_events()[0], Json({{"paths", {"media/a.mov", "media/b.mov"}}, {"kind", "removed"}}));
    auto doc = project(state());
    EXPECT_TRUE(doc.media_items[0].is_offline);
    EXPECT_TRUE(doc.media_items[1].is_offline);
    EXPECT_FALSE(doc.media_items[2].is_offline);
    EXPECT_TRUE(doc.is_dirty);
    EXPECT_EQ(labels(state()), std::vector<std::string>{"Delete Media"});
    EXPECT_TRUE(trash_registry::load_pending_roots().contains(root_));

    // Undo through the project-wide undo: files back, items online; redo
    // quarantines again, and a second undo brings them back.
    ok("undo");
    EXPECT_TRUE(fs::exists(root_ / "media/a.mov"));
    EXPECT_FALSE(project(state()).media_items[0].is_offline);
    ok("redo");
    EXPECT_FALSE(fs::exists(root_ / "media/b.mov"));
    EXPECT_TRUE(project(state()).media_items[1].is_offline);
    ok("undo");
    EXPECT_TRUE(fs::exists(root_ / "media/b.mov"));
    EXPECT_EQ(ok("list_project_trash_queue"), Json::array());

    // Within the undo period the restored operation waits; after it, it goes.
    const fs::path operation =
        trash_manifest::operation_dir(root_, *utils::Uuid::parse(trashed["operationId"].get<std::string>()));
    const Json early = ok("finalize_expired_project_trash");
    EXPECT_EQ(early["finalizedCount"], 0);
    EXPECT_TRUE(early["nextExpiryMs"].is_number());
    EXPECT_TRUE(fs::exists(operation));
    now_ += std::chrono::seconds(400);
    const Json due = ok("finalize_expired_project_trash");
    EXPECT_EQ(due, Json({{"finalizedCount", 1}, {"nextExpiryMs", nullptr}}));
    EXPECT_FALSE(fs::exists(operation));
    EXPECT_FALSE(trash_registry::load_pending_roots().contains(root_));

    // Trash again: the queue lists it; emptying deletes it for good and
    // takes its entry out of the history.
    const Json again = ok("trash_project_files", {{"paths", {path("media/a.mov")}}});
    const Json queue = ok("list_project_trash_queue");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["operationId"], again["operationId"]);
    EXPECT_EQ(queue[0]["files"][0]["name"], "a.mov");
    EXPECT_EQ(call("empty_project_trash", Json::object()), "json:1");
    EXPECT_EQ(ok("list_project_trash_queue"), Json::array());
    EXPECT_FALSE(fs::exists(root_ / "media/a.mov"));
    for (const std::string& label : labels(state())) EXPECT_NE(label, "Delete Media");
    EXPECT_EQ(call("empty_project_trash", Json::object()), "json:0");
}

TEST_F(TrashCommands, RestoreFromTheQueueAndPermanentDeleteDropTheUndoEntry) {
    runtime::block_on([](state::app::AppState& s, fs::path file) -> runtime::Task<void> {
        auto cached = co_await s.project.media_by_id.write();
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = file.string();
        (*cached)[item.id] = item;
    }(state(), root_ / "media/a.mov"));
    const Json first = ok("trash_project_files", {{"paths", {path("media/a.mov")}}});
    const Json second = ok("trash_project_files", {{"paths", {path("media/b.mov")}}});
    EXPECT_EQ(labels(state()).size(), 2u);
    EXPECT_TRUE(runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
        auto cached = co_await s.project.media_by_id.read();
        co_return cached->empty();
    }(state())));

    EXPECT_EQ(call("restore_project_trash_operation", {{"operationId", first["operationId"]}}), "json:null");
    EXPECT_TRUE(fs::exists(root_ / "media/a.mov"));
    EXPECT_FALSE(project(state()).media_items[0].is_offline);
    EXPECT_EQ(labels(state()).size(), 1u);
    EXPECT_EQ(file_events().back(), Json({{"paths", {"media/a.mov"}}, {"kind", "created"}}));

    EXPECT_EQ(call("permanently_delete_project_trash_operation", {{"operationId", second["operationId"]}}), "json:null");
    EXPECT_TRUE(labels(state()).empty());
    EXPECT_FALSE(fs::exists(root_ / "media/b.mov"));
    const std::string gone = call("restore_project_trash_operation", {{"operationId", second["operationId"]}});
    EXPECT_EQ(gone, "error:" + Json({{"code", "EditRejected"}, {"details", "delete queue item no longer exists"}}).dump());
}

TEST_F(TrashCommands, AFailingBinPersistPutsEverythingBack) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        *co_await s.project.project_id.write() = types::project_model::ProjectId::random();
    }(state()));
    const types::ProjectState before = project(state());
    const std::string got = call("trash_project_files", {{"paths", {path("media/a.mov")}}});
    EXPECT_NE(got.find("Media Bin catalog is unavailable"), std::string::npos) << got;
    EXPECT_TRUE(fs::exists(root_ / "media/a.mov"));
    EXPECT_FALSE(project(state()).media_items[0].is_offline);
    EXPECT_EQ(project(state()).is_dirty, before.is_dirty);
    EXPECT_TRUE(labels(state()).empty());
    EXPECT_TRUE(file_events().empty());
}

TEST_F(TrashCommands, AnOpenUndoGroupTakesTheTrashAndRefusalsChangeNothing) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto stack = co_await s.project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);
    }(state()));
    ok("trash_project_files", {{"paths", {path("media/a.mov")}}});
    EXPECT_TRUE(labels(state()).empty());
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto stack = co_await s.project.undo.lock();
        stack->finish_group_level();
    }(state()));
    EXPECT_EQ(labels(state()), std::vector<std::string>{"Agent turn"});

    const auto details = [&](const std::string& command, Json args) {
        const std::string got = call(command, std::move(args));
        return got.starts_with("error:") ? Json::parse(got.substr(6))["details"].get<std::string>() : got;
    };
    EXPECT_EQ(details("trash_project_files", {{"paths", Json::array()}}),
              "select at least one project item to delete");
    EXPECT_EQ(details("trash_project_files", {{"paths", {path(".tavik/project.tavik")}}}),
              "media delete is limited to files inside the project root: " + path(".tavik/project.tavik"));
    // A window without a directory project.
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto p = co_await s.project.project.write();
        p->project_info.file_path = "/somewhere/film.tavikproj";
    }(state()));
    EXPECT_EQ(details("list_project_trash_queue", Json::object()), "No active directory project");
    EXPECT_EQ(details("finalize_expired_project_trash", Json::object()), "No active directory project");
}

TEST_F(TrashCommands, ARootOpenInAnotherWindowIsFinalisedOnlyByThatWindow) {
    const fs::path other = fs::canonical(make_project("Other").parent_path()) / "Other";
    write_file(other / "clip.mov", "c");
    auto second = state::app::testing::make_main_state("Other");
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto p = co_await s.project.project.write();
        p->project_info.file_path = std::move(entry);
    }(*second, (other / ".tavik/project.tavik").string()));
    sessions_->open("editor-other", second);
    ok("trash_project_files", {{"paths", {(other / "clip.mov").string()}}}, "editor-other");
    ok("undo", Json::object(), "editor-other");
    now_ += std::chrono::seconds(400);

    const Json from_main = ok("finalize_expired_project_trash");
    EXPECT_EQ(from_main["finalizedCount"], 0);
    EXPECT_EQ(from_main["nextExpiryMs"].get<std::int64_t>(), trash_queue::unix_ms(now_) + 60'000);
    EXPECT_TRUE(trash_registry::load_pending_roots().contains(other));

    const Json from_other = ok("finalize_expired_project_trash", Json::object(), "editor-other");
    EXPECT_EQ(from_other["finalizedCount"], 1);
    EXPECT_FALSE(trash_registry::load_pending_roots().contains(other));
    EXPECT_TRUE(fs::is_empty(other / ".tavik/trash"));
}

// A caller that read the file first (the agent) names its digest or its
// modification stamp; a changed file is refused before anything moves.
TEST_F(TrashCommands, ExpectationsRefuseAChangedFile) {
    namespace tools = agent_tools::project_files_io;
    using Kind = trash::DeleteExpectation::Kind;
    const auto run = [&](std::vector<std::string> paths, Kind kind, std::string value) {
        auto r = runtime::block_on(trash::trash_project_files_checked_inner(
            &app_, sessions_->main()->shared_state(), std::move(paths), trash::DeleteExpectation{kind, std::move(value)}));
        return r ? std::string("trashed") : r.error().to_string();
    };
    const std::string notes = path("notes.txt");
    const std::string good_digest = tools::digest("n");
    EXPECT_EQ(good_digest, "1b16b1df538ba12dc3f97edbb85caa7050d46c148134290feba80f8236c83db9");
    EXPECT_EQ(run({}, Kind::ContentDigest, good_digest), "Edit rejected: missing delete path");
    EXPECT_EQ(run({"/elsewhere/notes.txt"}, Kind::ContentDigest, good_digest), "Edit rejected: delete path left the project");
    EXPECT_EQ(run({notes}, Kind::ContentDigest, tools::digest("old text")),
              "Edit rejected: file changed; read again before deleting");
    EXPECT_EQ(run({path("media")}, Kind::ModifiedStamp, "2020-01-01T00:00:00+00:00"),
              "Edit rejected: only a file can be deleted");
    EXPECT_EQ(run({notes}, Kind::ModifiedStamp, "2020-01-01T00:00:00+00:00"),
              "Edit rejected: file changed; read again before deleting");
    EXPECT_TRUE(fs::exists(notes));
    const auto stamp = tools::modified_stamp(std::chrono::file_clock::to_sys(fs::last_write_time(notes)));
    EXPECT_EQ(run({notes}, Kind::ModifiedStamp, stamp), "trashed");
    EXPECT_EQ(run({path("media/a.mov")}, Kind::ContentDigest, tools::digest("a")), "trashed");
    EXPECT_FALSE(fs::exists(root_ / "media/a.mov"));
}

TEST_F(TrashCommands, AVanishedProjectLeavesTheRegistry) {
    const fs::path gone = scratch_.path() / "Deleted project";
    trash_registry::remember_pending_root(gone);
    const Json result = ok("finalize_expired_project_trash");
    EXPECT_EQ(result, Json({{"finalizedCount", 0}, {"nextExpiryMs", nullptr}}));
    EXPECT_FALSE(trash_registry::load_pending_roots().contains(gone));
}

}  // namespace
}  // namespace tavik::commands::project
