// A flush killed part way: another process (this program run again) flushes
// the catalogue and is SIGKILLed while its workspace commit is on the way,
// once before the server applied it and once after, with the answer held.
// The next flush sends the same commit again, the server applies it once,
// the head is recorded once, and the outbox neither loses nor keeps an
// entry. A save made while the killed flush waited went through.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_flush.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/sqlite_cli.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;

constexpr const char* kFlushChildEnv = "TAVIK_SYNC_FLUSH_CHILD";

// The child's side: "<data folder>\n<server>\n<token>" in the environment.
// It opens the catalogue as the application would, with the same open
// project the parent's window holds, and flushes once.
TEST(ProjectSyncFlushChild, Role) {
    const char* task = std::getenv(kFlushChildEnv);
    if (task == nullptr) GTEST_SKIP() << "runs only as the child of ProjectSyncInterruptedFlush.TheNextFlushSendsTheKilledCommitOnceMore";
    std::istringstream in(task);
    std::string data_dir, base_url, token;
    std::getline(in, data_dir);
    std::getline(in, base_url);
    std::getline(in, token);

    ipc::testing::FakeApp app;
    auto catalog = state::LocalProjectCatalog::initialize(data_dir);
    if (!catalog.available()) std::_Exit(2);
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    auto window = state::app::testing::make_main_state("Canvas");
    auto sessions = std::make_shared<state::ProjectSessions>(window);
    state::manage_project_sessions(app.managed(), sessions);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await window->project.project_id.write();
        *slot = kProject;
    }());
    auto client = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
    if (!client) std::_Exit(3);
    client->set_access_token(token);
    auto flushed = runtime::block_on(flush_project_sync_inner(app, *window, *client));
    // The parent kills this process before the flush can end.
    std::_Exit(flushed ? 4 : 5);
}

class ProjectSyncInterruptedFlush : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    json flush() {
        auto status = runtime::block_on(flush_project_sync_inner(app_, *window_, *client_));
        EXPECT_TRUE(status) << status.error().to_string();
        return status ? to_json(*status) : json();
    }
    std::string sql(const std::string& statement) const {
        return tavik::test::sqlite_cli(catalog_.data_dir() / "projects.sqlite3", statement).value_or("(sqlite3 failed)");
    }

    // This program again, as the flushing child.
    void start_child() {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with(std::string(kFlushChildEnv) + "=")) env_text.emplace_back(*e);
        }
        env_text.push_back(std::string(kFlushChildEnv) + "=" + catalog_.data_dir().string() + "\n" +
                           stand_in_.base_url() + "\ntok-a");
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string filter = "--gtest_filter=ProjectSyncFlushChild.Role";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&child_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    }
    // Waits for `done` while the child still runs; false when it ended or
    // the wait ran out.
    bool child_reaches(const std::function<bool()>& done) {
        return tavik::test::wait_until_true(
            [&] {
                int status = 0;
                if (::waitpid(child_, &status, WNOHANG) == child_) {
                    ADD_FAILURE() << "the child ended by itself: " << status;
                    child_ = -1;
                    return true;
                }
                return done();
            },
            std::chrono::seconds(120)) &&
               child_ > 0;
    }
    void kill_child() {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        child_ = -1;
    }
    std::size_t commit_posts(const std::string& commit_id) const {
        std::size_t n = 0;
        for (const auto& r : stand_in_.recorded()) n += r.method == "POST" && r.body.find(commit_id) != std::string::npos;
        return n;
    }
    std::size_t applied_to(const std::string& key) const {
        std::size_t n = 0;
        for (const auto& c : documents_->applied_commits()) n += c.value("key", json()) == key;
        return n;
    }
    std::size_t applied(const std::string& commit_id) const {
        std::size_t n = 0;
        for (const auto& c : documents_->applied_commits()) n += c.value("commit_id", std::string()) == commit_id;
        return n;
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
    pid_t child_ = -1;
};

TEST_F(ProjectSyncInterruptedFlush, TheNextFlushSendsTheKilledCommitOnceMore) {
    struct Case {
        const char* name;
        bool server_applied;  // the stand-in applied the commit and holds its answer
    };
    for (const Case c : {Case{"killed before the server applied it", false},
                         Case{"killed while the applied commit's answer was held", true}}) {
        SCOPED_TRACE(c.name);
        const std::string ws = c.server_applied ? "ws-held" : "ws-sent";
        catalog_.add_workspace(ws, 0);
        ASSERT_EQ(flush()["mode"], "synced");
        const auto before = local(DocumentKind::CanvasWorkspace, ws);
        catalog_.commit(before.document_id, before.revision.value,
                        canvas_history_testing::workspace_document(ws, "Edited", {"p1"}, 7));
        const std::string doc = before.document_id.to_string();
        const std::string commits_path = "/v0/collab/projects/" + std::string(kProjectText) +
                                         "/documents/canvas-workspace/" + ws + "/commits";

        stand_in_.clear_requests();
        stand_in_.replace_next_reply("POST", "/v0/collab/projects/{}/documents/{}/{}/commits",
                                     test::delayed(test::json_reply(503, {{"detail", "held"}}), std::chrono::minutes(5)),
                                     c.server_applied);
        start_child();
        ASSERT_TRUE(child_reaches([&] {
            if (c.server_applied) return applied_to(ws) > 0;
            return !stand_in_.recorded("POST", commits_path).empty();
        }));

        // The flush waits on the server holding nothing of the catalogue:
        // a save made now goes through at once.
        const auto save_started = std::chrono::steady_clock::now();
        catalog_.add_workspace(ws + "-saved", 0);
        EXPECT_LT(std::chrono::steady_clock::now() - save_started, std::chrono::seconds(4))
            << "the save waited for the flush";
        kill_child();

        // The killed flush left its entry waiting and recorded no head.
        ASSERT_EQ(intents().size(), 1u);
        const std::string commit_id = intents()[0].payload["commit_id"];
        EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
        EXPECT_EQ(sql("SELECT count(*), min(commit_id) FROM project_sync_outbox WHERE document_id = '" + doc + "';"),
                  "1|" + commit_id + "\n");
        EXPECT_EQ(sql("SELECT remote_revision_number FROM project_sync_heads WHERE document_id = '" + doc + "';"),
                  "0\n");
        EXPECT_EQ(applied(commit_id), c.server_applied ? 1u : 0u);

        // The next flush sends that commit again; the server applies it
        // once, and the head is recorded once at its revision.
        const json status = flush();
        EXPECT_EQ(status["mode"], "synced") << status.dump();
        EXPECT_EQ(sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
        EXPECT_EQ(sql("SELECT count(*), max(remote_revision_number) FROM project_sync_heads WHERE document_id = '" +
                      doc + "';"),
                  "1|1\n");
        EXPECT_EQ(applied(commit_id), 1u);
        EXPECT_EQ(commit_posts(commit_id), 2u) << "sent by the killed flush and once more";
        EXPECT_EQ(documents_->document(kProjectText, "canvas-workspace", ws)["revision"], 1);
        EXPECT_FALSE(documents_->document(kProjectText, "canvas-workspace", ws + "-saved").is_null())
            << "the save made during the killed flush reached the server";
    }
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
