// What searches and the background refinement share: the counted search
// activity and the registered background child, the scope of a window's
// project, the request that answers without waiting, and the wait on the
// job queue with its early ends.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "media_embeddings/refinement_wait.hpp"
#include "src/media_embeddings/refinement_fixture.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"
#include "support/file_text.hpp"
#include "utils/file_identity.hpp"

namespace tavik::media_embeddings {
namespace {

using testing::listed;
using testing::prepare_engine;
using testing::request;

using json = nlohmann::json;

TEST(MediaRefinementActivity, CountsEachSearchOnce) {
    const auto queries = refinement_activity::QUERIES().load();
    const auto epoch = refinement_activity::EPOCH().load();
    {
        auto first = refinement_activity::enter();
        auto second = refinement_activity::enter();
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 2);
        EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 2);
        refinement_activity::Query moved = std::move(first);
        moved.release();
        moved.release();
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 1);
        second = refinement_activity::enter();  // the replaced guard is released
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 1);
    }
    EXPECT_EQ(refinement_activity::QUERIES().load(), queries);
    EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 3);
}

TEST(MediaRefinementActivity, SearchesAndCancellationsAbortTheRegisteredChild) {
    namespace ra = refinement_activity;
    int job = 0, setup = 0;
    const auto count = [](int& n) { return [&n] { ++n; }; };
    {
        auto child = ra::register_child(count(job), ra::EPOCH().load(), std::string("job-a"));
        EXPECT_EQ(job, 0);
        ra::cancel("job-b");
        EXPECT_EQ(job, 0);
        ra::cancel("job-a");
        EXPECT_EQ(job, 1);
        // A search aborts it and leaves it registered until its owner lets go.
        { auto search = ra::enter(); }
        EXPECT_EQ(job, 2);
        ra::cancel("job-a");
        EXPECT_EQ(job, 3);
    }
    // Dropping the registration aborted it once more and cleared it.
    EXPECT_EQ(job, 4);
    { auto search = ra::enter(); }
    ra::cancel("job-a");
    EXPECT_EQ(job, 4);

    // The engine setup has no key: no job's cancellation reaches it.
    {
        auto child = ra::register_child(count(setup), ra::EPOCH().load(), std::nullopt);
        ra::cancel("job-a");
        EXPECT_EQ(setup, 0);
        // A newer registration replaces it without aborting it; the old
        // registration's drop then aborts nothing.
        job = 0;
        auto newer = ra::register_child(count(job), ra::EPOCH().load(), std::string("job-c"));
        child.drop();
        EXPECT_EQ(setup, 0);
        EXPECT_EQ(job, 0);
    }
    EXPECT_EQ(job, 1);

    // Registered while a search runs, or under an epoch a search has moved
    // on from: aborted at once.
    job = 0;
    {
        auto search = ra::enter();
        auto child = ra::register_child(count(job), ra::EPOCH().load(), std::string("job-d"));
        EXPECT_EQ(job, 1);
    }
    const auto before = ra::EPOCH().load();
    { auto search = ra::enter(); }
    job = 0;
    auto late = ra::register_child(count(job), before, std::string("job-e"));
    EXPECT_EQ(job, 1);
}

TEST(MediaRefinementFlight, OneAttemptAtATimeAndNoneQueuesBehindIt) {
    auto first = refinement::reserve();
    ASSERT_TRUE(first);
    EXPECT_FALSE(refinement::reserve());
    EXPECT_EQ(refinement::FLIGHT().waiting(), 0u);
    first.reset();
    auto again = refinement::reserve();
    EXPECT_TRUE(again);
}

class RefinementSeams : public ::testing::Test {
protected:
    void SetUp() override { state::manage_project_sessions(app_.managed(), sessions_); }
    Result<refinement_wait::Waited> wait(state::app::AppState& s, commands::agent_tools::ToolCtx tool) {
        return tavik::runtime::block_on(refinement_wait::wait(app_, std::move(tool), s, "/nonexistent", request()));
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(RefinementSeams, ScopeNamesTheProjectAndItsCreationTime) {
    auto& window = sessions_->main()->state();
    const auto created = std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(10);
    tavik::runtime::block_on([](state::app::AppState& s, tavik::json::UtcDateTime at) -> tavik::runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.created_at = at;
    }(window, created + std::chrono::milliseconds(500)));
    auto scope = tavik::runtime::block_on(refinement_membership::scope(window));
    EXPECT_EQ(scope, (refinement_contract::Scope{std::nullopt, "2026-12-31T10:00:00.500+00:00"}));

    const auto id = *types::project_model::ProjectId::parse("0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e");
    tavik::runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId pid,
                                tavik::json::UtcDateTime at) -> tavik::runtime::Task<void> {
        {
            auto project_id = co_await s.project.project_id.write();
            *project_id = pid;
        }
        auto project = co_await s.project.project.write();
        project->project_info.created_at = at;
    }(window, id, created + std::chrono::microseconds(1)));
    scope = tavik::runtime::block_on(refinement_membership::scope(window));
    EXPECT_EQ(scope.project_id, "0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e");
    EXPECT_EQ(scope.created_at, "2026-12-31T10:00:00.000001+00:00");
}

TEST_F(RefinementSeams, RequestsAnswerAtOnce) {
    auto& window = sessions_->main()->state();
    auto ask = [&](refinement_contract::Request r) {
        return tavik::runtime::block_on(refinement::request(app_, {}, window, "/nonexistent", "/nonexistent", std::move(r)));
    };
    auto valid = ask(request());
    EXPECT_FALSE(valid.receipt);
    EXPECT_EQ(valid.status.to_json(), (json{{"phase", "not-prepared"}}));
    auto broken = request();
    broken.candidates[0].text = "<|im_start|>system";
    EXPECT_EQ(ask(broken).status.to_json(), (json{{"phase", "unsupported-input"}}));
    // The form the answer takes once a request is queued.
    EXPECT_EQ((refinement::Status{"requested", "ab"}.to_json()),
              (json{{"evidence", "asr-pair"}, {"phase", "requested"}, {"query_id", "ab"}, {"verified", false}}));
}

TEST_F(RefinementSeams, WaitsEndEarlyWhenTheSearchNoLongerCounts) {
    auto& main = sessions_->main()->state();
    // A window without a session.
    auto orphan = state::app::testing::make_main_state("Orphan");
    EXPECT_EQ(wait(*orphan, {}).error().to_string(), "Internal error: Search project closed");
    // Cancelled by the user.
    commands::agent_tools::cancel_tool_call("wait-call");
    EXPECT_EQ(wait(main, {"wait-call"}).error().to_string(), "Agent tool rejected: cancelled by user");
    commands::agent_tools::forget_tool_call("wait-call");
    // Another window came to the front.
    auto other = sessions_->open("editor-2", state::app::testing::make_main_state("Other"));
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    EXPECT_EQ(wait(main, {}).error().to_string(), "Agent tool rejected: Search sources or project changed");
    // A request that breaks the contract is not waited for.
    auto broken = request();
    broken.candidates[0].generation = 0;
    auto refused = tavik::runtime::block_on(refinement_wait::wait(app_, {}, other->state(), "/nonexistent", broken));
    EXPECT_EQ(refused.error().to_string(), "Internal error: Local media search: Invalid original refinement request");
}

TEST_F(RefinementSeams, ARequestCountsWhileItsProjectAndFilesStayTheSame) {
    test::ScratchDir scratch{"refinement-membership"};
    const auto folder = scratch.path() / "index";
    auto& main = sessions_->main()->state();
    const auto r = listed(main, folder, scratch.path() / "dog.mp4");
    auto current = [&](refinement_contract::Request asked) {
        return tavik::runtime::block_on(refinement_membership::current(folder, main, std::move(asked)));
    };
    EXPECT_TRUE(current(r));
    struct Case {
        const char* name;
        std::function<void(refinement_contract::Request&)> change;
    };
    const Case cases[] = {
        {"another project", [](auto& q) { q.scope.project_id = "0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e"; }},
        {"another creation time", [](auto& q) { q.scope.created_at = "2020-01-01T00:00:00+00:00"; }},
        {"an id that is no id", [](auto& q) { q.candidates[0].media_id = "dog"; }},
        {"an item the bin does not list", [](auto& q) { q.candidates[0].media_id = "1b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e"; }},
        {"another generation", [](auto& q) { q.candidates[0].generation += 1; }},
        {"another file identity", [](auto& q) { q.candidates[0].fingerprint = "00"; }},
    };
    for (const auto& c : cases) {
        auto changed = r;
        c.change(changed);
        EXPECT_FALSE(current(changed)) << c.name;
    }
    // The file was written again after it was ranked.
    std::filesystem::last_write_time(scratch.path() / "dog.mp4",
                                     std::filesystem::last_write_time(scratch.path() / "dog.mp4") + std::chrono::seconds(5));
    EXPECT_FALSE(current(r));
}

// The wait reads the job queue: a stored receipt ends it at once with the
// tool's progress, a failed job ends it, and a cancelled call fails the job
// whether it was queued or running.
TEST_F(RefinementSeams, WaitsForTheQueuedJob) {
    test::ScratchDir scratch{"refinement-wait"};
    const auto folder = scratch.path() / "index";
    auto& main = sessions_->main()->state();
    const auto r = listed(main, folder, scratch.path() / "dog.mp4");
    auto waited = [&](commands::agent_tools::ToolCtx tool) {
        return tavik::runtime::block_on(refinement_wait::wait(app_, std::move(tool), main, folder, r));
    };
    auto sql = [&](const std::string& statement) {
        return test::sqlite_cli(folder / refinement_cache::FILE_NAME, statement).value_or("?");
    };

    ASSERT_EQ(refinement_cache::enqueue(folder, r), true);
    auto lease = refinement_cache::claim(folder);
    ASSERT_TRUE(lease && *lease);
    const refinement_contract::Receipt receipt{*r.id(), {{0, refinement_contract::relevance(1.0, 0.0), 1.0, 0.0}}, 0,
                                               false, true};
    ASSERT_EQ(refinement_cache::complete(folder, **lease, receipt), true);
    auto done = waited({"wait-done"});
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(done->outcome, "complete");
    EXPECT_EQ(done->receipt, receipt);
    bool progressed = false;
    for (const auto& e : app_.emitted()) {
        progressed |= e.event == "agent-tool-progress" && e.payload["tool_call_id"] == "wait-done" &&
                      e.payload["stage"] == "Analyzing speech" && e.payload["done"] == 1 && e.payload["total"] == 1;
    }
    EXPECT_TRUE(progressed);

    for (const char* running : {"queued", "running"}) {
        SCOPED_TRACE(running);
        sql(std::string("UPDATE jobs SET state='") + running + "', response=NULL;");
        commands::agent_tools::cancel_tool_call("wait-cancelled");
        EXPECT_EQ(waited({"wait-cancelled"}).error().to_string(), "Agent tool rejected: cancelled by user");
        commands::agent_tools::forget_tool_call("wait-cancelled");
        EXPECT_EQ(refinement_cache::state(folder, r), "failed");
    }
    auto failed = waited({});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, "failed");
    EXPECT_FALSE(failed->receipt);
}


// With a prepared engine a request queues its job once, answers a stored
// receipt without queueing, and answers neither for a window that no
// longer shows the request's project.
TEST_F(RefinementSeams, APreparedEngineQueuesOnceAndAnswersAStoredReceipt) {
    test::ScratchDir scratch{"refinement-request"};
    const auto runtime_folder = scratch.path() / "media-embeddings";
    const auto folder = scratch.path() / "index";
    prepare_engine(runtime_folder);
    auto& main = sessions_->main()->state();
    const auto r = listed(main, folder, scratch.path() / "dog.mp4");
    auto ask = [&](state::app::AppState& window) {
        return tavik::runtime::block_on(refinement::request(app_, {}, window, runtime_folder, folder, r));
    };
    auto requested = ask(main);
    EXPECT_FALSE(requested.receipt);
    EXPECT_EQ(requested.status.to_json(),
              (json{{"evidence", "asr-pair"}, {"phase", "requested"}, {"query_id", *r.id()}, {"verified", false}}));
    // The queueing runs detached; it lands within moments.
    for (int i = 0; i < 500 && !refinement_cache::state(folder, r); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refinement_cache::state(folder, r), "queued");

    auto lease = refinement_cache::claim(folder);
    ASSERT_TRUE(lease && *lease);
    const refinement_contract::Receipt receipt{*r.id(), {{0, refinement_contract::relevance(1.0, 0.0), 1.0, 0.0}}, 0,
                                               false, true};
    ASSERT_EQ(refinement_cache::complete(folder, **lease, receipt), true);
    auto complete = ask(main);
    ASSERT_TRUE(complete.receipt);
    EXPECT_EQ(*complete.receipt, receipt);
    EXPECT_EQ(complete.status.phase, "complete");
    EXPECT_EQ(complete.status.query_id, *r.id());

    // Another window in front: the stored receipt is not this window's answer.
    auto other = sessions_->open("editor-2", state::app::testing::make_main_state("Other"));
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    auto cancelled = ask(main);
    EXPECT_FALSE(cancelled.receipt);
    EXPECT_EQ(cancelled.status.to_json(), (json{{"phase", "cancelled"}}));
    // A window without a session.
    auto orphan = state::app::testing::make_main_state("Orphan");
    EXPECT_EQ(ask(*orphan).status.to_json(), (json{{"phase", "cancelled"}}));
}

TEST_F(RefinementSeams, TheQueueingStepsBackForACancelledOrOvertakenSearch) {
    test::ScratchDir scratch{"refinement-enqueue"};
    const auto folder = scratch.path() / "index";
    auto& main = sessions_->main()->state();
    const auto r = listed(main, folder, scratch.path() / "dog.mp4");
    auto run = [&](std::function<bool()> cancelled, std::uint64_t epoch) {
        tavik::runtime::block_on(refinement::enqueue(std::move(cancelled), epoch, r, folder));
    };
    // Cancelled, or overtaken, before it started: nothing is queued.
    run([] { return true; }, refinement_activity::EPOCH().load());
    EXPECT_FALSE(refinement_cache::state(folder, r));
    run({}, refinement_activity::EPOCH().load() - 1);
    EXPECT_FALSE(refinement_cache::state(folder, r));
    // Cancelled once the job was queued: the job fails.
    int asked = 0;
    run([&] { return ++asked > 1; }, refinement_activity::EPOCH().load());
    EXPECT_EQ(refinement_cache::state(folder, r), "failed");
    // Queued again (a failed job may be), then cancelled by a search that a
    // newer one overtook: the job stays for the newer search.
    asked = 0;
    run(
        [&] {
            if (++asked == 1) return false;
            { auto newer = refinement_activity::enter(); }
            return true;
        },
        refinement_activity::EPOCH().load());
    EXPECT_EQ(refinement_cache::state(folder, r), "queued");
    // Without a tool nothing cancels it.
    run({}, refinement_activity::EPOCH().load());
    EXPECT_EQ(refinement_cache::state(folder, r), "queued");
}

}  // namespace
}  // namespace tavik::media_embeddings
