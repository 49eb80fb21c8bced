// Save a Copy: a new project folder with an id of its own, or a legacy file,
// written beside a window that keeps everything it had; an existing project
// is never replaced, not even one that appears during the copy.

#include "commands/project_ops/save_copy.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/project_to_ast.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/save/save_multifile.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "state/recent_projects.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "taviklang/printer/printer.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_ops {
namespace {

namespace fs = std::filesystem;

const utils::Uuid kShot = *utils::Uuid::parse("5a7e0000-0000-4000-8000-000000000002");

class SaveCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // A saved project with one sequence and a shot kept in its folder.
        test::write_text(film / "footage" / "shot.mov", "not really a movie");
        types::MediaItem shot;
        shot.id = kShot;
        shot.file_name = "shot.mov";
        shot.file_path = (film / "footage" / "shot.mov").string();
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window()->project.project.write();
            live->project_info.name = "Film";
            live->sequences.push_back(project::make_seed_sequence(live->project_settings));
            live->active_sequence_id = live->sequences.front().id;
            live->media_items.push_back(shot);
        }());
        ASSERT_TRUE(runtime::block_on(project::save_multifile(film, *window(), nullptr, std::nullopt, std::nullopt)));
        test::write_text(film / ".tavik" / "media" / "bin-index.json",
                         R"({"version": 1, "entries": {"project:footage/shot.mov": )"
                         R"({"media_id": "5a7e0000-0000-4000-8000-000000000002", "clip_name": "Take 1"}}})");
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window()->project.project.write();
            live->is_dirty = true;  // an edit since the save
        }());
        ASSERT_TRUE(app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(
            state::LocalProjectCatalog::initialize(scratch.path() / "catalog"))));
        state::manage_project_sessions(app.managed(), sessions);
        ASSERT_TRUE(register_save_copy_commands(dispatcher));
    }

    std::shared_ptr<state::app::AppState> window() const { return sessions->main()->shared_state(); }
    types::ProjectState live() const {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto project = co_await window()->project.project.read();
            co_return *project;
        }());
    }
    std::string copy(const fs::path& target) {
        ipc::testing::Recorder recorder;
        nlohmann::json args{{"path", target.string()}};
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("save_project_copy", std::move(args), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string rejected(const std::string& message) {
        return "error:" + nlohmann::json{{"code", "EditRejected"}, {"details", message}}.dump();
    }
    static std::string meta_id(const fs::path& root) {
        auto value = nlohmann::json::parse(test::read_text(root / ".tavik" / "meta.json"), nullptr, false);
        return value.is_object() && value.contains("project_id") ? value["project_id"].get<std::string>() : "";
    }
    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
        return out;
    }

    test::ScratchDir scratch{"save-copy"};
    test::ScopedEnv data_home{"XDG_DATA_HOME", (scratch.path() / "xdg").string()};
    fs::path film = scratch.path() / "Film";
    ipc::testing::FakeApp app;
    std::shared_ptr<state::ProjectSessions> sessions =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    ipc::CommandDispatcher dispatcher;
};

TEST_F(SaveCopy, AFolderCopyIsANewProjectAndTheWindowKeepsItsOwn) {
    const types::ProjectState before = live();
    const fs::path a = scratch.path() / "Copies" / "A";
    const fs::path b = scratch.path() / "B";
    test::write_text(b / "notes.txt", "kept");
    EXPECT_EQ(copy(a), "json:null");
    EXPECT_EQ(copy(b), "json:null");

    const std::string source_id = meta_id(film);
    EXPECT_TRUE(utils::Uuid::parse(meta_id(a)));
    EXPECT_EQ(std::set<std::string>({source_id, meta_id(a), meta_id(b)}).size(), 3U);
    for (const fs::path& root : {a, b}) {
        const fs::path entry = fs::path(".tavik") / "project.tavik";
        EXPECT_EQ(test::read_text(root / entry), test::read_text(film / entry)) << root;
        EXPECT_EQ(nlohmann::json::parse(test::read_text(root / ".tavik" / "meta.json"))["name"], "Film");
        const fs::path index = fs::path(".tavik") / "media" / "bin-index.json";
        EXPECT_EQ(nlohmann::json::parse(test::read_text(root / index), nullptr, false)["entries"],
                  nlohmann::json::parse(test::read_text(film / index))["entries"]);
        // Its media inside the copy, and nothing of the source's own life.
        EXPECT_TRUE(fs::exists(root / "footage" / "shot.mov")) << root;
        EXPECT_FALSE(fs::exists(root / ".tavik" / "lock"));
        EXPECT_FALSE(fs::exists(root / ".tavik" / ".git"));
        for (const std::string& name : names_in(root)) EXPECT_FALSE(name.starts_with(".tavik.copy-tmp-")) << name;
    }
    EXPECT_EQ(test::read_text(b / "notes.txt"), "kept");

    const types::ProjectState after = live();
    EXPECT_EQ(after.project_info, before.project_info);
    EXPECT_TRUE(after.is_dirty);
    EXPECT_EQ(after.media_items, before.media_items);
    EXPECT_TRUE(state::recent_projects::load_recents(*state::recent_projects::instance_data_dir(nullptr)).empty());

    // One line per attempt in the save audit log.
    const std::string audit = test::read_text(scratch.path() / "xdg" / "tavik" / "save-audit.log");
    EXPECT_NE(audit.find(" command=save_project_copy requested=" + a.string() + " session=Some(\"" +
                         (film / ".tavik" / "project.tavik").string() + "\") copy-written\n"),
              std::string::npos)
        << audit;
}

TEST_F(SaveCopy, AnExistingProjectOrEntryFileIsNeverATarget) {
    const fs::path as_folder = scratch.path() / "dir";
    fs::create_directories(as_folder / ".tavik");
    const fs::path as_file = scratch.path() / "file";
    test::write_text(as_file / ".tavik", "x");
    const fs::path as_link = scratch.path() / "link";
    fs::create_directories(as_link);
    fs::create_directory_symlink(scratch.path() / "nowhere", as_link / ".tavik");
    for (const fs::path& target : {as_folder, as_file, as_link}) {
        EXPECT_EQ(copy(target), rejected("The destination " + target.string() +
                                         " already contains Tavik project or recovery data. Choose an empty folder "
                                         "so the existing project is preserved."))
            << target;
        EXPECT_EQ(names_in(target), std::set<std::string>{".tavik"});
    }
    const fs::path entry = scratch.path() / "other" / ".tavik" / "project.tavik";
    EXPECT_EQ(copy(entry), rejected("Save a Copy must target a project folder, not a workspace entry file: " +
                                    entry.string()));
    EXPECT_FALSE(fs::exists(scratch.path() / "other"));

    const std::string audit = test::read_text(scratch.path() / "xdg" / "tavik" / "save-audit.log");
    EXPECT_NE(audit.find("requested=" + entry.string() + " session=Some("), std::string::npos);
    EXPECT_NE(audit.find(" rejected error=Edit rejected: Save a Copy must target"), std::string::npos) << audit;
}

TEST_F(SaveCopy, LegacyTargetsGetOneFileByTheirExactExtension) {
    const fs::path text = scratch.path() / "out" / "Copy.tavik";
    const fs::path json_file = scratch.path() / "out" / "Copy.tavikproj";
    test::write_text(json_file, "an older copy");
    EXPECT_EQ(copy(text), "json:null");
    EXPECT_EQ(copy(json_file), "json:null");
    // The timeline language's text of the window's project.
    auto tree = bridge::project_to_ast_for_legacy_save(live());
    ASSERT_TRUE(tree);
    EXPECT_EQ(test::read_text(text), taviklang::printer::print(*tree));
    EXPECT_TRUE(nlohmann::json::parse(test::read_text(text), nullptr, false).is_discarded());
    const auto parsed = nlohmann::json::parse(test::read_text(json_file));
    EXPECT_EQ(parsed["project_info"]["name"], "Film");
    EXPECT_NE(test::read_text(json_file).find("\n  \"project_info\""), std::string::npos);  // pretty
    EXPECT_EQ(names_in(scratch.path() / "out"), (std::set<std::string>{"Copy.tavik", "Copy.tavikproj"}));

    // Letter case counts: this one is a folder.
    const fs::path upper = scratch.path() / "Copy.TAVIK";
    EXPECT_EQ(copy(upper), "json:null");
    EXPECT_TRUE(fs::is_regular_file(upper / ".tavik" / "project.tavik"));
}

TEST_F(SaveCopy, AProjectWithoutAFolderCopiesWithoutSideFiles) {
    auto fresh = state::app::testing::make_main_state("Fresh");
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live = co_await fresh->project.project.write();
        live->sequences.push_back(project::make_seed_sequence(live->project_settings));
    }());
    const fs::path target = scratch.path() / "Fresh copy";
    ASSERT_TRUE(runtime::block_on(save_copy_dispatch(nullptr, *fresh, target.string())));
    EXPECT_TRUE(fs::is_regular_file(target / ".tavik" / "project.tavik"));
    EXPECT_FALSE(fs::exists(target / ".tavik" / "media" / "bin-index.json"));
    EXPECT_FALSE(fs::exists(target / ".tavik" / "assets-meta"));
}

TEST(RenameDirNoreplace, NeverReplacesWhatAppearedAtTheDestination) {
    test::ScratchDir scratch{"noreplace"};
    const fs::path staging = scratch.path() / ".tavik.copy-tmp-1";
    test::write_text(staging / "project.tavik", "copy");
    // What a racing project left: an empty folder, which a plain rename
    // would replace without a word.
    const fs::path claimed = scratch.path() / ".tavik";
    fs::create_directory(claimed);
    auto refused = rename_dir_noreplace(staging, claimed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_json().dump(),
              nlohmann::json({{"code", "EditRejected"},
                              {"details", "The Save a Copy destination " + claimed.string() +
                                              " was claimed by another project. Nothing was overwritten."}})
                  .dump());
    EXPECT_TRUE(fs::is_empty(claimed));
    EXPECT_TRUE(fs::exists(staging / "project.tavik"));

    std::string with_nul = staging.string();
    with_nul.push_back('\0');
    EXPECT_EQ(rename_dir_noreplace(with_nul, scratch.path() / "x").error().to_string(),
              "IO error: Save a Copy staging path contains a NUL byte");
    EXPECT_EQ(rename_dir_noreplace(staging, with_nul).error().to_string(),
              "IO error: Save a Copy destination contains a NUL byte");

    fs::remove(claimed);
    ASSERT_TRUE(rename_dir_noreplace(staging, claimed));
    EXPECT_EQ(test::read_text(claimed / "project.tavik"), "copy");
}

}  // namespace
}  // namespace tavik::commands::project_ops
