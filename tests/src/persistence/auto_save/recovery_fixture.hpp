#pragma once
// A window with a workspace (or a legacy file) open and the auto-save
// commands bound, for the recovery tests: snapshots are made by hand with
// chosen modification times, so which one is offered is exact.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "commands/auto_save/auto_save_commands.hpp"
#include "state/auto_save/snapshot.hpp"
#include "persistence/open/initialize.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::auto_save::testing {

namespace fs = std::filesystem;

inline void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds since the epoch (and nanoseconds) as the file's modification time.
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// 2026-03-04T05:06:07Z.
inline constexpr std::int64_t kLiveTime = 1772600767;

// An entry file whose project has a recognisable frame width.
inline std::string entry_with_width(int width) {
    return "project {\n    width: " + std::to_string(width) + "\n    height: 1080\n    fps: 25\n}\n\n"
           "include \"media/index.tavik\"\n";
}

class RecoveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string call(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    // A fresh workspace whose live entry file has width 1920 and time kLiveTime.
    fs::path workspace(const std::string& name) {
        const fs::path root = scratch_.path() / name;
        fs::create_directories(root);
        EXPECT_TRUE(runtime::block_on(project::initialize_workspace(root, name)));
        write_all(root / ".tavik" / "project.tavik", entry_with_width(1920));
        set_mtime(root / ".tavik" / "project.tavik", kLiveTime);
        return root;
    }

    // A snapshot folder copied from the live tree as a snapshot copies it
    // (the names snapshots leave out, left out), with `entry` as its entry file, and its folder time `at`.
    fs::path snapshot(const fs::path& root, const std::string& name, const std::string& entry, std::int64_t at) {
        const fs::path dir = root / ".tavik" / "autosave" / name;
        fs::create_directories(dir);
        for (const auto& child : fs::directory_iterator(root / ".tavik")) {
            const std::string n = child.path().filename().string();
            if (is_excluded(n)) continue;
            fs::copy(child.path(), dir / n, fs::copy_options::recursive);
        }
        write_all(dir / "project.tavik", entry);
        set_mtime(dir, at);
        return dir;
    }

    // Puts the workspace's entry path into the window, as an open does.
    void open(const fs::path& file_path, bool stale_session_lock) {
        runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*main_, file_path.string()));
        main_->project.auto_save.stale_session_lock = stale_session_lock;
    }

    test::ScratchDir scratch_{"autosave-recovery"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

}  // namespace tavik::commands::auto_save::testing
