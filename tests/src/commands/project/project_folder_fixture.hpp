#pragma once
// A window whose open project is a real folder project in a scratch folder,
// with a dispatcher for calling the commands the way the page does.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::testing {

class ProjectFolderTest : public ::testing::Test {
protected:
    ProjectFolderTest() { state::manage_project_sessions(app_.managed(), sessions_); }

    // `<scratch>/<name>` made a project folder: `.tavik/project.tavik` a file.
    std::filesystem::path make_project(const std::string& name) const {
        const std::filesystem::path root = scratch_.path() / name;
        std::filesystem::create_directories(root / ".tavik");
        std::ofstream(root / ".tavik" / "project.tavik") << "project";
        return root;
    }

    // Opens `root` in the window (only the document's entry path and media).
    void open_in_window(const std::filesystem::path& root, std::vector<std::string> media = {}) {
        std::string entry = (root / ".tavik" / "project.tavik").string();
        runtime::block_on([](state::app::AppState& s, std::string path,
                             std::vector<std::string> files) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
            project->media_items.clear();
            for (std::string& file : files) {
                types::MediaItem item;
                item.id = utils::Uuid::v4();
                item.file_path = std::move(file);
                project->media_items.push_back(std::move(item));
            }
        }(state(), std::move(entry), std::move(media)));
    }

    state::app::AppState& state() { return *sessions_->main()->shared_state(); }

    // "json:…", "bytes:N" or "error:…".
    std::string call(std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    ipc::Answer call_answer(std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return recorder.wait();
    }

    test::ScratchDir scratch_{"project-folder"};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    ipc::CommandDispatcher dispatcher_;
};

}  // namespace tavik::commands::project::testing
