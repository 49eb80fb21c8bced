// What the exit roads write: an exit without a confirmed quit still stores
// the refresh token and the cookie jar and releases every window's session
// lock; after a confirmed quit the exit hook writes nothing; an unchanged
// token is not written again.

#include "app/exit_persistence/exit_persistence.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "../../ipc/ipc_test_support.hpp"
#include "app/exit_persistence/durable_state.hpp"
#include "app/exit_persistence/refresh_token.hpp"
#include "app/exit_persistence/update_install.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_config.hpp"
#include "server/token_store.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::app_exit_persistence {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ExitPersistence : public ::testing::Test {
protected:
    void SetUp() override {
        EXIT_PERSISTED = false;
        server::token_store::set_credential_dir(nullptr);
        token_path_ = *server::token_store::sibling_path(server::token_store::kRefreshTokenFile);
        fs::remove_all(token_path_);
        auto client = server::TavikServerClient::create(server::ServerConfig{});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        app_.managed().manage(client_);
        app_.managed().manage(make_durable_stores(app_));
        state::manage_project_sessions(app_.managed(), sessions_);
        sessions_->open("editor-2", other_);
        open_with_lock(*main_, "First");
        open_with_lock(*other_, "Second");
    }
    void TearDown() override {
        fs::remove_all(token_path_);
        EXIT_PERSISTED = false;
    }

    // A workspace left with a session lock, open in the window.
    void open_with_lock(state::app::AppState& window, const std::string& name) {
        const fs::path root = scratch_.path() / name;
        fs::create_directories(root / ".tavik");
        std::ofstream(root / ".tavik" / "project.tavik") << "project {}\n";
        std::ofstream(root / ".tavik" / "lock") << "pid=1\n";
        roots_.push_back(root);
        runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(window, (root / ".tavik" / "project.tavik").string()));
        window.project.auto_save.stale_session_lock = true;
    }
    fs::path cookies() const { return scratch_.path() / "config" / "tavik" / "cookies.json"; }

    test::ScratchDir scratch_{"exit-persistence"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    fs::path token_path_;
    std::vector<fs::path> roots_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::app::AppState> other_ = main_->sibling(state::app::testing::project_named("Other"), 100);
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    ipc::testing::FakeApp app_;
};

TEST_F(ExitPersistence, AnExitWithoutAConfirmedQuitStillPersistsAndReleasesEveryLock) {
    runtime::block_on(client_->set_refresh_token("current-token"));
    persist_on_exit(app_);
    EXPECT_EQ(read_all(token_path_), "current-token");
    EXPECT_TRUE(fs::is_regular_file(cookies()));
    for (const fs::path& root : roots_) EXPECT_FALSE(fs::exists(root / ".tavik" / "lock")) << root;
    EXPECT_FALSE(main_->project.auto_save.stale_session_lock.load());
    EXPECT_FALSE(other_->project.auto_save.stale_session_lock.load());
    // The gate is closed for good: no refresh replaces the stored token.
    EXPECT_EQ(client_->shutdown_state(), 2);
}

TEST_F(ExitPersistence, TheExitWatchdogOnTheBlockingPoolPersistsToo) {
    runtime::block_on(client_->set_refresh_token("current-token"));
    auto from_watchdog = [this] { persist_on_exit(app_); };
    runtime::block_on(runtime::spawn_blocking(from_watchdog));
    EXPECT_EQ(read_all(token_path_), "current-token");
    for (const fs::path& root : roots_) EXPECT_FALSE(fs::exists(root / ".tavik" / "lock")) << root;
}

TEST_F(ExitPersistence, AfterAConfirmedQuitTheExitHookWritesNothing) {
    runtime::block_on(client_->set_refresh_token("current-token"));
    runtime::block_on(persist_before_app_exit(app_));
    EXPECT_TRUE(EXIT_PERSISTED.load());
    EXPECT_EQ(read_all(token_path_), "current-token");
    EXPECT_TRUE(fs::is_regular_file(cookies()));
    EXPECT_FALSE(main_->project.auto_save.stale_session_lock.load());

    fs::remove(token_path_);
    fs::remove(cookies());
    std::ofstream(roots_.front() / ".tavik" / "lock") << "pid=1\n";
    persist_on_exit(app_);
    EXPECT_FALSE(fs::exists(token_path_));
    EXPECT_FALSE(fs::exists(cookies()));
    EXPECT_TRUE(fs::exists(roots_.front() / ".tavik" / "lock"));
}

TEST_F(ExitPersistence, AStoredTokenEqualToTheHeldOneIsNotWrittenAgain) {
    runtime::block_on(client_->set_refresh_token("same-token"));
    // Setting the token queues a save of its own; were it still to come, it
    // could find no file yet and write after the one below.
    for (int i = 0; i < 1000 && read_all(token_path_) != "same-token"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(read_all(token_path_), "same-token");
    server::token_store::save("same-token");
    const ino_t before = inode_of(token_path_);
    ASSERT_NE(before, 0u);
    runtime::block_on(persist_refresh_token_snapshot(*client_));
    EXPECT_EQ(inode_of(token_path_), before);

    // Signed out: nothing is stored.
    runtime::block_on(client_->set_refresh_token(std::nullopt));
    fs::remove(token_path_);
    runtime::block_on(persist_refresh_token_snapshot(*client_));
    EXPECT_FALSE(fs::exists(token_path_));
}

}  // namespace
}  // namespace tavik::app_exit_persistence
