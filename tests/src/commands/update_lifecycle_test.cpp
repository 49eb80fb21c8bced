#include "commands/update_lifecycle.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "app/exit_persistence/update_install.hpp"
#include "platform/launch_mode.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::update_lifecycle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SessionSnapshotLoad : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_DATA_HOME");
        previous_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        data_ = dir_.path() / "tavik";
        fs::create_directories(dir_.path() / "project" / ".tavik");
        fs::permissions(dir_.path(), fs::perms::owner_all);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override {
        if (previous_) {
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    void write_snapshot(const json& snapshot) {
        fs::create_directories(data_);
        fs::permissions(data_, fs::perms::owner_all);
        std::ofstream(data_ / "session.json") << snapshot.dump(2);
    }
    json snapshot(std::uint32_t schema, const fs::path& project) {
        return {{"schema_version", schema}, {"project_path", project.string()}, {"playhead_time", 12.5},
                {"agent_panel_open", true}, {"unknown_key", 1}};
    }
    std::string load(platform::AppHandle& app) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("load_session_snapshot", json::object(), "main", &app, r)));
        return ipc::testing::show(r.wait());
    }

    test::ScratchDir dir_{"snapshot"};
    std::optional<std::string> previous_;
    fs::path data_;
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(SessionSnapshotLoad, AnswersAValidSnapshotWithEveryKeyInOrder) {
    write_snapshot(snapshot(1, dir_.path() / "project"));
    EXPECT_EQ(load(app_),
              "json:{\"schema_version\":1,\"project_path\":\"" + (dir_.path() / "project").string() +
                  "\",\"active_sequence_id\":null,\"active_sequence_name\":null,\"playhead_time\":12.5,"
                  "\"timeline_pixels_per_second\":null,\"timeline_scroll_x\":null,\"timeline_scroll_y\":null,"
                  "\"active_workspace_id\":null,\"source_media_id\":null,\"source_media_path\":null,"
                  "\"source_time\":null,\"source_in_point\":null,\"source_out_point\":null,"
                  "\"agent_panel_open\":true,\"agent_panel_expanded\":null}");
}

TEST_F(SessionSnapshotLoad, AnswersNullWheneverTheSnapshotMustNotBeRestored) {
    const fs::path project = dir_.path() / "project";
    const struct {
        const char* why;
        json snapshot;
    } cases[] = {
        {"another schema version", snapshot(2, project)},
        {"a project folder that is gone", snapshot(1, dir_.path() / "gone")},
        {"no playhead", json{{"schema_version", 1}, {"project_path", project.string()}}},
    };
    for (const auto& c : cases) {
        write_snapshot(c.snapshot);
        EXPECT_EQ(load(app_), "json:null") << c.why;
    }
    fs::remove(data_ / "session.json");
    EXPECT_EQ(load(app_), "json:null") << "no file";
    fs::create_directories(data_ / "session.json");
    EXPECT_EQ(load(app_), "json:null") << "a folder in the file's place";
    fs::remove(data_ / "session.json");

    write_snapshot(snapshot(1, project));
    std::ofstream(data_ / "session-workspace.json") << "{}";
    EXPECT_EQ(load(app_), "json:null") << "a session-workspace checkpoint";
    fs::remove(data_ / "session-workspace.json");

    ipc::testing::FakeApp background;
    background.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    EXPECT_EQ(load(background), "json:null") << "a background launch";
    EXPECT_NE(load(app_), "json:null");
}

TEST_F(SessionSnapshotLoad, ClearDeletesTheFile) {
    write_snapshot(snapshot(1, dir_.path() / "project"));
    ipc::testing::Recorder r;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("clear_session_snapshot", json::object(), "main", &app_, r)));
    EXPECT_EQ(ipc::testing::show(r.wait()), "json:null");
    EXPECT_FALSE(fs::exists(data_ / "session.json"));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SessionSnapshotSave : public SessionSnapshotLoad {
protected:
    std::string save(const json& snapshot) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("save_session_snapshot", json{{"snapshot", snapshot}}, "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }
    json stored() { return json::parse(read_file(data_ / "session.json")); }
};

TEST_F(SessionSnapshotSave, StoresTheProjectFolderForItsEntryAndManagedFolder) {
    const fs::path project = dir_.path() / "project";
    std::ofstream(project / ".tavik" / "project.tavik") << "";
    fs::create_directories(project / "media");
    fs::create_directories(dir_.path() / "plain");
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {
        {(project / ".tavik" / "project.tavik").string(), project.string()},
        {project.string() + "///", project.string()},
        {(project / ".tavik").string() + "/", project.string()},
        {(project / "media").string() + "/", (project / "media").string()},
        {(dir_.path() / "plain").string() + "/", (dir_.path() / "plain").string()},
        {(dir_.path() / "gone").string(), (dir_.path() / "gone").string()},
    };
    for (const auto& c : cases) {
        json snapshot = {{"schema_version", 1}, {"project_path", c.given}, {"playhead_time", 3.25}};
        ASSERT_EQ(save(snapshot), "json:null") << c.given;
        EXPECT_EQ(stored()["project_path"], c.kept) << c.given;
    }
    // Indented, every key in order, read back by the next launch as saved.
    const std::string text = read_file(data_ / "session.json");
    EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"project_path\": ", 0), 0u) << text;
    ASSERT_EQ(save({{"schema_version", 1}, {"project_path", project.string()}, {"playhead_time", 3.25},
                    {"source_time", 1.5}, {"agent_panel_expanded", false}}),
              "json:null");
    const std::string loaded = load(app_);
    EXPECT_NE(loaded.find("\"source_time\":1.5"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("\"agent_panel_expanded\":false"), std::string::npos) << loaded;
}

TEST_F(SessionSnapshotSave, RefusesASnapshotWithoutPlayheadBeforeWriting) {
    const std::string answer = save({{"schema_version", 1}, {"project_path", "/p"}});
    EXPECT_TRUE(answer.starts_with("error:")) << answer;
    EXPECT_NE(answer.find("playhead_time"), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(data_ / "session.json"));
}

TEST_F(SessionSnapshotSave, AFailedWriteIsReportedAndTouchesNothing) {
    // A folder where the file should be: the final rename cannot replace it.
    fs::create_directories(data_ / "session.json" / "keep");
    const std::string answer = save({{"schema_version", 1}, {"project_path", "/p"}, {"playhead_time", 1}});
    EXPECT_TRUE(answer.starts_with("error:\"session snapshot save failed: ")) << answer;
    EXPECT_TRUE(fs::is_directory(data_ / "session.json" / "keep"));
}

// Stands in for the owners of the render queue and the cookie jar.
class RecordingStores : public app_exit_persistence::DurableStores {
public:
    runtime::Task<std::expected<void, std::string>> save_render_queue() override {
        ++queue_saves;
        co_return std::unexpected(std::string("disk full"));
    }
    runtime::Task<std::expected<void, std::string>> save_cookie_jar() override {
        ++cookie_saves;
        co_return std::expected<void, std::string>{};
    }
    std::atomic<int> queue_saves{0};
    std::atomic<int> cookie_saves{0};
};

class UpdateInstallHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        token_path_ = *server::token_store::sibling_path(server::token_store::kRefreshTokenFile);
        fs::remove_all(token_path_);
        auto client = server::TavikServerClient::create(server::ServerConfig{});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        app_.managed().manage(client_);
        app_.managed().manage<app_exit_persistence::DurableStores>(stores_);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override { fs::remove_all(token_path_); }

    std::string call(const std::string& command) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, json::object(), "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }

    fs::path token_path_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::shared_ptr<RecordingStores> stores_ = std::make_shared<RecordingStores>();
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(UpdateInstallHandOver, ResumeWithoutPrepareChangesNothing) {
    EXPECT_EQ(call("resume_after_update_install"), "json:null");
    EXPECT_FALSE(client_->update_install_in_progress());
}

TEST_F(UpdateInstallHandOver, PrepareHoldsTheSignInAndStoresTheRefreshToken) {
    std::ofstream(token_path_) << "older-token";
    runtime::block_on(client_->set_refresh_token("current-token"));
    EXPECT_EQ(call("prepare_for_update_install"), "json:null");
    EXPECT_TRUE(client_->update_install_in_progress());
    EXPECT_EQ(read_file(token_path_), "current-token");
    struct stat info {};
    ASSERT_EQ(::stat(token_path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A failing render-queue save is only logged.
    EXPECT_EQ(stores_->queue_saves.load(), 1);
    EXPECT_EQ(stores_->cookie_saves.load(), 1);

    // Preparing again is fine; resuming lifts the hold once.
    EXPECT_EQ(call("prepare_for_update_install"), "json:null");
    EXPECT_EQ(call("resume_after_update_install"), "json:null");
    EXPECT_FALSE(client_->update_install_in_progress());
}

TEST_F(UpdateInstallHandOver, WithoutARefreshTokenNothingIsStored) {
    EXPECT_EQ(call("prepare_for_update_install"), "json:null");
    EXPECT_FALSE(fs::exists(token_path_));
}

TEST_F(UpdateInstallHandOver, ATokenThatCannotBeStoredCancelsTheRestart) {
    fs::create_directories(token_path_ / "blocked");
    runtime::block_on(client_->set_refresh_token("current-token"));
    EXPECT_EQ(call("prepare_for_update_install"),
              "error:\"Login session could not be saved; restart was cancelled\"");
    fs::remove_all(token_path_);
}

TEST_F(UpdateInstallHandOver, ARefreshHeldPastFourSecondsTimesOutAndNeverSetsTheFlagLater) {
    auto guard = runtime::block_on(client_->lock_token_refresh());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("prepare_for_update_install"),
              "error:\"Login session preparation timed out; restart was cancelled\"");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(stores_->queue_saves.load(), 0);
    // The refresh ends after the deadline: the abandoned hand-over must not
    // freeze the tokens behind the page's back.
    guard.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(client_->update_install_in_progress());
    // And the next attempt, with the lock free, goes through.
    EXPECT_EQ(call("prepare_for_update_install"), "json:null");
    EXPECT_TRUE(client_->update_install_in_progress());
}

}  // namespace
}  // namespace tavik::commands::update_lifecycle
