// Reload from disk through the dispatcher: a window without a history store,
// a managed folder that no longer parses (the window keeps everything), a
// successful reload that forgets undo history, dirty marks, the writer's
// record and the last-commit time, clip names from the catalogue's assets
// (set, cleared, refused) and an unregistered project that takes the
// media-bin index and leaves the catalogue alone (read back with sqlite3).

#include "commands/history.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/media/media_bin_index.hpp"
#include "commands/project/new_open.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::commands::history {
namespace {

namespace fs = std::filesystem;
using state::app::AppState;


// What a reload may change or must keep, read under the window's locks.
struct Window {
    types::ProjectState project;
    std::size_t undo_entries = 0;
    state::DirtyFiles::Marks marks;
    std::size_t written = 0;
    bool last_commit = false;
    std::optional<types::project_model::ProjectId> id;
};
Window window_of(AppState& state) {
    return runtime::block_on([](AppState& s) -> runtime::Task<Window> {
        Window w;
        w.project = *(co_await s.project.project.read());
        w.undo_entries = (co_await s.project.undo.lock())->size();
        w.marks = co_await s.project.dirty->marks();
        w.written = (co_await s.project.written_files.lock())->size();
        w.last_commit = (co_await s.project.last_commit.lock())->has_value();
        w.id = *(co_await s.project.project_id.read());
        co_return w;
    }(state));
}

// Undo history, dirty marks, a written file and a commit time: everything a
// reload must either keep (on failure) or drop (on success).
void dirty_the_window(AppState& state, const fs::path& root) {
    runtime::block_on([](AppState& s, fs::path entry) -> runtime::Task<void> {
        (co_await s.project.undo.lock())->push("Rename", {}, {});
        co_await s.project.dirty->mark_meta();
        co_await s.project.dirty->mark_project_header();
        (co_await s.project.written_files.lock())->insert_or_assign(entry, state::app::WrittenFile{42, 7, {}});
        // Named before it is stored: a temporary beside co_await is
        // destroyed twice by GCC 12.
        state::app::LastSaveCommit commit{std::chrono::steady_clock::now(), "c0ffee"};
        auto last = co_await s.project.last_commit.lock();
        *last = std::move(commit);
    }(state, root / ".tavik" / "project.tavik"));
}

const types::MediaItem* media_named(const types::ProjectState& project, std::string_view file_name) {
    for (const auto& item : project.media_items) {
        if (item.file_name == file_name) return &item;
    }
    return nullptr;
}

class ReloadFromDisk : public ::testing::Test {
protected:
    void SetUp() override {
        {
            test::ScopedEnv xdg("XDG_DATA_HOME", data_home_.string());
            state::register_local_project_catalog(app_);
        }
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_commands(dispatcher_));
    }

    // A workspace with two media files in its folder, opened (and so
    // registered) in the main window.
    fs::path open_workspace() {
        const fs::path root = scratch_.path() / "Film";
        test::write_text(root / "footage" / "a.mov", "a");
        test::write_text(root / "footage" / "b.mov", "b");
        test::write_text(root / ".tavik" / "project.tavik",
                   "project {\n    width: 1920\n    height: 1080\n    fps: 29.97\n}\n\n"
                   "asset a { type: video file: \"" + (root / "footage" / "a.mov").string() + "\" }\n"
                   "asset b { type: video file: \"" + (root / "footage" / "b.mov").string() + "\" }\n"
                   "\ninclude \"media/index.tavik\"\n");
        test::write_text(root / ".tavik" / "media" / "index.tavik", "// Managed by Tavik. Do not edit manually.\n");
        test::write_text(root / ".tavik" / "meta.json", "{\"version\": 3}\n");
        auto opened = runtime::block_on(project::open_project_path_with_policy(
            app_, state_, root.string(), std::nullopt, std::nullopt, project::OpenPolicy::Replace));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return root;
    }

    std::string reload() {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("reload_project_from_disk", nlohmann::json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    int history_events() const {
        int count = 0;
        for (const auto& e : app_.emitted()) {
            if (e.event == "history-updated") {
                EXPECT_TRUE(e.label.empty());
                EXPECT_TRUE(e.payload.is_null());
                ++count;
            }
        }
        return count;
    }

    std::string sql(const std::string& statement) const {
        return test::sqlite_cli(data_home_ / "tavik" / "projects.sqlite3", statement).value_or("sqlite3 did not run");
    }
    // Sets (or with `value` empty removes) "clip_name" in the catalogue
    // metadata of the asset of one media item.
    void set_asset_clip_name(const utils::Uuid& id, const std::string& value) {
        const std::string update =
            value.empty() ? "json_remove(metadata_json, '$.clip_name')"
                          : "json_set(metadata_json, '$.clip_name', json('" + value + "'))";
        EXPECT_EQ(sql("UPDATE assets SET metadata_json = " + update + " WHERE id = '" + id.to_string() +
                      "'; SELECT changes();"),
                  "1\n");
    }

    test::ScratchDir scratch_{"reload-from-disk"};
    fs::path data_home_ = scratch_.path() / "data";
    test::ScopedEnv project_home_{"TAVIK_PROJECT_HOME_OVERRIDE", (scratch_.path() / "managed").string()};
    ipc::testing::FakeApp app_;
    std::shared_ptr<AppState> state_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ReloadFromDisk, AWindowWithoutAProjectIsRefusedAndHearsNothing) {
    const std::string answer = reload();
    ASSERT_TRUE(answer.starts_with("error:")) << answer;
    const auto error = nlohmann::json::parse(answer.substr(6));
    EXPECT_EQ(error["code"], "Versioning");
    EXPECT_EQ(error["details"], "no project is open — open or create a project first");
    EXPECT_EQ(history_events(), 0);
}

TEST_F(ReloadFromDisk, TheDisksProjectReplacesTheWindowsAndItsPastIsForgotten) {
    const fs::path root = open_workspace();
    dirty_the_window(*state_, root);
    const auto before = window_of(*state_);
    ASSERT_EQ(before.undo_entries, 1u);
    ASSERT_TRUE(before.id);
    const std::uint64_t version = state_->cache.sequence_version();

    const fs::path entry = root / ".tavik" / "project.tavik";
    test::write_text(entry, std::regex_replace(test::read_text(entry), std::regex("width: [0-9]+"), "width: 1280"));
    const std::string answer = reload();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(nlohmann::json::parse(answer.substr(5))["project_settings"]["default_sequence_width"], 1280);

    const auto after = window_of(*state_);
    EXPECT_EQ(after.project.project_settings.default_sequence_width, 1280u);
    EXPECT_EQ(after.undo_entries, 0u);
    EXPECT_TRUE(after.marks.sequences.empty());
    EXPECT_FALSE(after.marks.meta);
    EXPECT_FALSE(after.marks.project_header);
    EXPECT_EQ(after.written, 0u);
    EXPECT_FALSE(after.last_commit);
    EXPECT_EQ(after.id, before.id);  // the identity and history store stay
    EXPECT_EQ(state_->cache.sequence_version(), version + 1);
    EXPECT_EQ(history_events(), 1);

    // Each reload reads the disk afresh and is heard on its own.
    test::write_text(entry, std::regex_replace(test::read_text(entry), std::regex("width: [0-9]+"), "width: 640"));
    ASSERT_TRUE(reload().starts_with("json:"));
    EXPECT_EQ(window_of(*state_).project.project_settings.default_sequence_width, 640u);
    EXPECT_EQ(history_events(), 2);
}

TEST_F(ReloadFromDisk, AnEntryThatNoLongerParsesLeavesTheWindowAsItWas) {
    const fs::path root = open_workspace();
    dirty_the_window(*state_, root);
    const auto before = window_of(*state_);
    test::write_text(root / ".tavik" / "project.tavik", "project {\n    width: \n");

    const std::string answer = reload();
    ASSERT_TRUE(answer.starts_with("error:")) << answer;
    const auto error = nlohmann::json::parse(answer.substr(6));
    EXPECT_EQ(error["code"], "ProjectCorrupted");
    EXPECT_TRUE(error["details"].get<std::string>().starts_with("Reverted workspace failed to reload: ")) << error;

    const auto after = window_of(*state_);
    EXPECT_EQ(after.project.project_settings.default_sequence_width, before.project.project_settings.default_sequence_width);
    EXPECT_EQ(after.project.media_items.size(), 2u);
    EXPECT_EQ(after.undo_entries, 1u);
    EXPECT_EQ(after.marks, before.marks);
    EXPECT_EQ(after.written, 1u);
    EXPECT_TRUE(after.last_commit);
    EXPECT_EQ(history_events(), 0);
}

TEST_F(ReloadFromDisk, ARegisteredProjectTakesItsClipNamesFromTheCatalogue) {
    const fs::path root = open_workspace();
    const auto opened = window_of(*state_);
    const auto* a = media_named(opened.project, "a.mov");
    const auto* b = media_named(opened.project, "b.mov");
    ASSERT_TRUE(a && b);
    const utils::Uuid a_id = a->id;
    const utils::Uuid b_id = b->id;
    // The workspace files name b after its file; the catalogue knows none.
    ASSERT_EQ(b->clip_name, std::optional<std::string>("b.mov"));
    set_asset_clip_name(a_id, "\"Interview A\"");
    set_asset_clip_name(b_id, "");

    ASSERT_TRUE(reload().starts_with("json:"));
    const auto reloaded = window_of(*state_);
    EXPECT_EQ(media_named(reloaded.project, "a.mov")->clip_name, std::optional<std::string>("Interview A"));
    EXPECT_EQ(media_named(reloaded.project, "b.mov")->clip_name, std::nullopt);
    EXPECT_EQ(history_events(), 1);

    // A clip name that is no text refuses the reload, the window untouched.
    dirty_the_window(*state_, root);
    set_asset_clip_name(a_id, "5");
    const std::string answer = reload();
    ASSERT_TRUE(answer.starts_with("error:")) << answer;
    const auto error = nlohmann::json::parse(answer.substr(6));
    EXPECT_EQ(error["code"], "Serialization");
    EXPECT_NE(error["details"].get<std::string>().find("invalid type"), std::string::npos) << error;
    const auto after = window_of(*state_);
    EXPECT_EQ(media_named(after.project, "a.mov")->clip_name, std::optional<std::string>("Interview A"));
    EXPECT_EQ(after.undo_entries, 1u);
    EXPECT_TRUE(after.last_commit);
    EXPECT_EQ(history_events(), 1);
}

TEST_F(ReloadFromDisk, AnUnregisteredProjectTakesTheBinIndexAndLeavesTheCatalogueAlone) {
    const fs::path root = open_workspace();
    runtime::block_on([](AppState& s) -> runtime::Task<void> {
        *(co_await s.project.project_id.write()) = std::nullopt;
    }(*state_));
    const utils::Uuid a_id = media_named(window_of(*state_).project, "a.mov")->id;
    test::write_text(project::media_bin_index::index_path(root),
               R"({"version": 1, "entries": {"project:footage/a.mov": {"media_id": ")" + a_id.to_string() +
                   R"(", "clip_name": "From the index"}}})");
    // Even a catalogue asset that would refuse the reload is never read.
    set_asset_clip_name(a_id, "5");
    const std::string catalogue = sql("SELECT count(*) FROM revisions; SELECT id, metadata_json FROM assets;");

    const std::string answer = reload();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(media_named(window_of(*state_).project, "a.mov")->clip_name,
              std::optional<std::string>("From the index"));
    EXPECT_EQ(sql("SELECT count(*) FROM revisions; SELECT id, metadata_json FROM assets;"), catalogue);
    EXPECT_EQ(history_events(), 1);
}

}  // namespace
}  // namespace tavik::commands::history
