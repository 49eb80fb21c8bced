// A finished generation landing in the window's project through the
// dispatcher: downloaded from the stand-in, reused once landed, refused for
// another project or a connector file outside its folder.

#include "commands/ai_studio_media/ai_studio_media_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab_session.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/workspace_watcher.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"
#include "types/project.hpp"

namespace tavik::commands::ai_studio_media {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ResultLanding : public ::testing::Test {
protected:
    void SetUp() override {
        const auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(client);
        ASSERT_TRUE(app_.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client))));
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
        test::HttpReply png;
        png.body = "\x89PNG result bytes";
        png.content_type = "image/png";
        stand_in_.add_route("GET", "/results/{}", [png](const test::HttpRequest&) { return png; });
    }

    std::string land(const std::string& task_id, const std::string& url, const fs::path& expected) {
        ipc::testing::Recorder recorder;
        const json args{{"taskId", task_id}, {"url", url}, {"expectedProjectRoot", expected.string()},
                        {"provenance", {{"prompt", "a red kite"}, {"model", "m1"}, {"node_kind", "image"},
                                        {"task_id", task_id}, {"created_at", "now"}, {"params", json::object()}}}};
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("download_ai_studio_result", args, "main", &app_,
                                                               recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string answered(const fs::path& path) { return "json:" + json(path.string()).dump(); }
    fs::path results() const { return root_ / ".tavik" / "ai-studio" / "media" / "results"; }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write_file(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    test::ScratchDir dir_{"ai-studio-landing"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    fs::path root_;
    test::ProductServerStandIn stand_in_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(ResultLanding, ADownloadedResultLandsOnceWithItsProvenance) {
    const std::string url = stand_in_.url("/results/kite.png");
    EXPECT_EQ(land("t1", url, root_), answered(results() / "t1.png"));
    EXPECT_EQ(read_file(results() / "t1.png"), "\x89PNG result bytes");
    EXPECT_TRUE(fs::exists(root_ / ".tavik" / "ai-studio" / "generations.sqlite3"));
    // A second landing finds the file: no second download.
    const auto before = stand_in_.recorded("GET", "/results/kite.png").size();
    // Through a link to the project folder: the same project.
    fs::create_symlink(root_, dir_.path() / "link");
    EXPECT_EQ(land("t1", url, dir_.path() / "link"), answered(results() / "t1.png"));
    EXPECT_EQ(stand_in_.recorded("GET", "/results/kite.png").size(), before);
}

// The studio's own landing is this window's write: the watcher of ".tavik"
// reports none of it (result, sidecar, index, new folders), and still
// reports what another program writes into the same results folder.
TEST_F(ResultLanding, TheStudiosOwnLandingIsNotTakenForAnOutsideChange) {
    std::mutex mutex;
    std::vector<fs::path> reported;
    auto watcher = state::WorkspaceWatcher::create(root_, [&](std::vector<fs::path> paths) {
        std::lock_guard held(mutex);
        reported.insert(reported.end(), paths.begin(), paths.end());
    });
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::WorkspaceWatcher> w) -> runtime::Task<void> {
        auto slot = co_await s.project.workspace_watcher.write();
        *slot = std::move(w);
    }(sessions_->main()->state(), *watcher));

    const std::string url = stand_in_.url("/results/kite.png");
    EXPECT_EQ(land("t1", url, root_), answered(results() / "t1.png"));
    EXPECT_EQ(land("t1", url, root_), answered(results() / "t1.png")) << "found again: its provenance rewritten";
    const fs::path outside = results() / "dropped-by-hand.png";
    write_file(outside, "another program");
    ASSERT_TRUE(test::wait_until_true([&] {
        std::lock_guard held(mutex);
        return std::find(reported.begin(), reported.end(), outside) != reported.end();
    })) << "the outside write was never reported";
    // Batches come in order: the landing's changes were delivered before.
    std::lock_guard held(mutex);
    EXPECT_EQ(reported, std::vector<fs::path>{outside});
}

TEST_F(ResultLanding, AJoinedProjectBindsTheLandedResultByItsTaskOnce) {
    const std::string project_id = "5d0b9c8e-2f4a-4b6c-9d1e-7a3f2c4b8e10";
    runtime::block_on([](state::app::AppState& s, std::string id) -> runtime::Task<void> {
        auto slot = co_await s.project.project_id.write();
        *slot = *types::project_model::ProjectId::parse(id);
    }(sessions_->main()->state(), project_id));
    const std::string bind_path = "/v0/collab/projects/" + project_id + "/media/bind-task";
    stand_in_.add_route("POST", bind_path, [](const test::HttpRequest&) { return test::json_reply(200, json::object()); });
    auto client = app_.managed().get<server::TavikServerClient>();
    client->set_access_token("tok-a");
    stand_in_.add_account("tok-a", "acct-a");
    server::collab::join(&app_, *client, project_id);

    EXPECT_EQ(land("t7", stand_in_.url("/results/kite.png"), root_), answered(results() / "t7.png"));
    // The publication follows the answer, once both locks are given back.
    EXPECT_TRUE(test::wait_until_true([&] { return !stand_in_.recorded("POST", bind_path).empty(); }));
    server::collab::leave();
    const auto binds = stand_in_.recorded("POST", bind_path);
    ASSERT_EQ(binds.size(), 1u);
    const json body = json::parse(binds[0].body);
    EXPECT_EQ(body["task_id"], "t7");
    EXPECT_EQ(body["rel_path"], ".tavik/ai-studio/media/results/t7.png");
    EXPECT_EQ(body["content_hash"].get<std::string>().size(), 64u);
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/files/upload").empty()) << "a server output is bound, not uploaded";
}

TEST_F(ResultLanding, ALandedResultIsFoundByTheSearchListWithoutTheNetwork) {
    write_file(results() / "t2.png", "");  // empty: passed over
    write_file(results() / "t2.webp", "webp");
    write_file(results() / "t3.gif", "gif");
    EXPECT_EQ(land("t2", "https://cdn.invalid/x.png", root_), answered(results() / "t2.webp"));
    EXPECT_EQ(land("t3", "https://cdn.invalid/x.gif", root_), answered(results() / "t3.gif"))
        << "the URL's own extension is searched last";
    EXPECT_TRUE(stand_in_.recorded().empty());
}

TEST_F(ResultLanding, RefusalsLeaveTheResultsFolderEmpty) {
    struct Case {
        const char* name;
        std::string task_id;
        std::string url;
        fs::path expected;
        std::string error;  // part of the answer
    };
    fs::create_directories(dir_.path() / "Other");
    write_file(dir_.path() / "outside.png", "private");
    fs::create_directories(dir_.path() / "cache" / "tavik" / "zervq-results");
    const std::vector<Case> cases{
        {"another project", "t4", stand_in_.url("/results/a.png"), dir_.path() / "Other",
         "project changed while landing AI Studio result"},
        {"a task id that climbs", "../t4", stand_in_.url("/results/a.png"), root_, "task id is not a plain file name"},
        {"a connector file outside its folder", "zervq-4", (dir_.path() / "outside.png").string(), root_,
         "connector result is outside Tavik's managed download folder"},
        {"a failed download", "t5", stand_in_.url("/missing/a.png"), root_, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = land(c.task_id, c.url, c.expected);
        EXPECT_TRUE(answer.starts_with("error:")) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
        EXPECT_TRUE(!fs::exists(results()) || fs::is_empty(results()));
    }
}

TEST_F(ResultLanding, RecoveryFindsTheOneLandedPartnerResult) {
    const auto recover = [&](const std::string& task_id, const fs::path& expected) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "recover_ai_studio_result", json{{"taskId", task_id}, {"expectedProjectRoot", expected.string()}}, "main",
            &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    const std::string id = "zervq-0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(recover(id, root_), "json:null") << "no results folder yet";
    write_file(results() / (id + ".png"), "");  // empty: not landed
    write_file(results() / (id + ".mp4"), "video");
    write_file(results() / (id + ".gif"), "gif");  // not a form a result lands in
    EXPECT_EQ(recover(id, root_), answered(results() / (id + ".mp4")));
    write_file(results() / (id + ".wav"), "audio");
    EXPECT_NE(recover(id, root_).find("multiple landed files for generation task"), std::string::npos);

    // A link is never taken, even to a regular file.
    const std::string linked = "zervq-0F8FAD5BD9CB469FA16570867728950E";
    fs::create_symlink(results() / (id + ".mp4"), results() / (linked + ".png"));
    EXPECT_EQ(recover(linked, root_), "json:null") << "upper-case simple form accepted, link passed over";

    for (const std::string bad : {"0f8fad5b-d9cb-469f-a165-70867728950e", "zervq-0f8fad5b-d9cb", "zervq-", "zerv"}) {
        EXPECT_NE(recover(bad, root_).find("invalid external generation task ID"), std::string::npos) << bad;
    }
    fs::create_directories(dir_.path() / "Other");
    EXPECT_NE(recover("bad", dir_.path() / "Other").find("project changed while recovering result"),
              std::string::npos)
        << "the project is checked before the task id";
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media
