#pragma once
// The project list and its operations against a real catalogue, a real
// registry of window sessions and a private data folder, called through the
// dispatcher as the page calls them.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/open/initialize.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/recent.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::project::testing {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

class RecentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        catalog_ = state::LocalProjectCatalog::initialize(dir_.path() / "catalog");
        ASSERT_TRUE(catalog_.available());
        repository_ = *catalog_.repository();
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_recent_commands(dispatcher_));
        data_ = *state::recent_projects::instance_data_dir(nullptr);
    }

    std::string call(std::string command, nlohmann::json args, std::string label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), std::move(label), &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string rejected(std::string_view code, const std::string& details) {
        return "error:" + nlohmann::json{{"code", code}, {"details", details}}.dump();
    }

    // A new workspace folder under the scratch folder.
    fs::path workspace(std::string_view name) {
        const fs::path root = dir_.path() / name;
        fs::create_directories(root);
        EXPECT_TRUE(runtime::block_on(initialize_workspace(root, std::string(name))));
        return root;
    }
    // Registers `root` under its own id; a team project when `team` is set.
    ProjectId registered(const fs::path& root, std::string name, std::optional<std::string> team = std::nullopt,
                         int opened_at = 1'700'000'000) {
        const std::optional<std::string> stored = read_project_id_blocking(root);
        const ProjectId id = stored ? *ProjectId::parse(*stored) : ProjectId::random();
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = std::move(name);
        record.created_at = json::UtcDateTime(std::chrono::seconds(opened_at - 100));
        record.modified_at = record.created_at;
        record.last_opened_at = json::UtcDateTime(std::chrono::seconds(opened_at));
        EXPECT_TRUE(repository_->register_project(record, root));
        if (team) {
            namespace repo = state::local_project_repository;
            EXPECT_TRUE(repository_->classify_project_ownership(id, repo::CatalogProjectOwnership::unknown(),
                                                                repo::CatalogProjectOwnership::team(*team)));
        }
        return id;
    }
    // The window state shows `root` open, as an open would leave it.
    static void open_in(state::app::AppState& state, const fs::path& root, std::optional<ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, fs::path r, std::optional<ProjectId> i) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = types::WorkspaceEntryPath::from_root(r.string()).entry_path();
                project->project_info.name = r.filename().string();
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = true;
            }
            auto held = co_await s.project.project_id.write();
            *held = i;
        }(state, root, id));
    }
    state::app::AppState& main_state() const { return sessions_->main()->state(); }
    types::ProjectState project_of(state::app::AppState& state) const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(state));
    }
    std::vector<state::recent_projects::RecentProject> recents() const {
        return state::recent_projects::load_recents(data_);
    }
    void add_recent(const fs::path& path, std::string name = "P") {
        runtime::block_on(state::recent_projects::add_to_recents(data_, path.string(), std::move(name), false));
    }
    std::vector<std::string> catalog_paths() const {
        std::vector<std::string> out;
        auto entries = repository_->list_project_entries();
        EXPECT_TRUE(entries);
        if (entries) {
            for (const auto& e : *entries) out.push_back(e.path.string());
        }
        return out;
    }

    test::ScratchDir dir_{"recent-commands"};
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "xdg").string()};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("");
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    ipc::CommandDispatcher dispatcher_;
    fs::path data_;
};

}  // namespace tavik::commands::project::testing
