#pragma once
// A window with a project saved in a real temporary project folder, and a
// dispatcher for calling commands on it as the page does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "persistence/media/media_audit.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::window_testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline utils::Uuid fixed_id(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
    return *utils::Uuid::parse(text);
}

class ProjectWindowTest : public ::testing::Test {
protected:
    // `registers` adds the commands under test to the dispatcher.
    void open_window(const std::vector<std::function<Result<void>(ipc::CommandDispatcher&)>>& registers) {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        write_file(root_ / ".tavik" / "project.tavik", "");
        state_ = state::app::testing::make_main_state("Film");
        edit([&](types::ProjectState& p) { p.project_info.file_path = (root_ / ".tavik" / "project.tavik").string(); });
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        app_.managed().manage<ipc::ProjectSessionsView>(sessions_);
        for (const auto& add : registers) {
            auto registered = add(dispatcher_);
            ASSERT_TRUE(registered) << registered.error().to_string();
        }
        // The log is set once per process: share one file, and read back only
        // this test's lines (they name its own folder).
        media_audit::set_audit_path(audit_folder() / "media-audit.log");
        fs::create_directories(media_audit::audit_path()->parent_path());
    }

    // The process's folder of the shared log, removed when the process that
    // made it ends (not a forked child that leaves through exit).
    static const fs::path& audit_folder() {
        // Never destroyed: the exit handler reads it after static destructors.
        static const fs::path* const folder =
            new fs::path(fs::temp_directory_path() / ("tavik-media-audit-" + std::to_string(::getpid())));
        static const bool removed_at_exit = [] {
            static const pid_t maker = ::getpid();
            return std::atexit([] {
                if (::getpid() != maker) return;
                std::error_code ignored;
                fs::remove_all(*folder, ignored);
            }) == 0;
        }();
        static_cast<void>(removed_at_exit);
        return *folder;
    }

    void edit(const std::function<void(types::ProjectState&)>& change) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            change(*project);
        }());
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto project = co_await state_->project.project.read();
            co_return *project;
        }());
    }
    std::size_t undo_entries() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->size();
        }());
    }

    std::string call(const std::string& command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json ok(const std::string& command, nlohmann::json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? nlohmann::json::parse(got.substr(5)) : nlohmann::json();
    }
    // The error's display text ("Edit rejected: …").
    std::string refused(const std::string& command, nlohmann::json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("error:")) << command << ": " << got;
        if (!got.starts_with("error:")) return got;
        const auto error = nlohmann::json::parse(got.substr(6));
        return error["code"].get<std::string>() + ": " + error["details"].dump();
    }
    // This test's audit lines, each from "action=" on.
    std::vector<std::string> audit() {
        std::vector<std::string> out;
        std::istringstream lines(read_file(*media_audit::audit_path()));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("action=");
            if (at != std::string::npos && line.find(root_.string()) != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }

    types::MediaItem item_at(unsigned n, const fs::path& path, std::optional<utils::Uuid> bin = std::nullopt) {
        types::MediaItem item;
        item.id = fixed_id(n);
        item.file_path = path.string();
        item.file_name = path.filename().string();
        item.folder_id = bin;
        return item;
    }

    test::ScratchDir scratch_{"project-folder"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

}  // namespace tavik::commands::project::window_testing
