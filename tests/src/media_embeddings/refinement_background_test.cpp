// The background refinement task's passes over a real job queue and a
// window whose bin lists an indexed item, with the reranker run and the
// engine setup in the test's hands: a committed receipt and its event, a
// search that interrupts the run, the deadline, obsolete sources, a
// deferred admission, and when a setup is tried at all.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_background.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_engine.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "media_embeddings/refinement_setup.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/media_embeddings/prepared_runtime.hpp"
#include "src/media_embeddings/refinement_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::media_embeddings::refinement {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using refinement_contract::Receipt;
using refinement_contract::Request;

Receipt receipt_for(const Request& r) {
    Receipt receipt{*r.id(), {}, 0, false, true};
    for (const auto& c : r.candidates) receipt.scores.push_back({c.slot, refinement_contract::relevance(2.0, 1.0), 2.0, 1.0});
    return receipt;
}

// A reranker run that waits for its stop, as a killed worker's would end.
tavik::runtime::Task<Expected<Receipt>> until_stopped(std::shared_ptr<refinement_stop::Stop> stop,
                                                      std::atomic<bool>& running) {
    running.store(true);
    while (!stop->stopped()) co_await tavik::runtime::sleep_for(std::chrono::milliseconds(10));
    co_return invalid("Refinement stopped or exceeded response limit");
}

class RefinementBackground : public ::testing::Test {
protected:
    void SetUp() override {
        state::manage_project_sessions(app_.managed(), sessions_);
        testing::prepare_engine(runtime_folder());
        request_ = testing::listed(sessions_->main()->state(), checkpoints(), scratch_.path() / "dog.mp4");
        ASSERT_EQ(refinement_cache::enqueue(checkpoints(), request_), true);
        hooks_.runtime_folder = runtime_folder();
        hooks_.checkpoint_folder = checkpoints();
        hooks_.admission = [] { return std::optional<std::string>(); };
        hooks_.interruption = [](std::uint64_t epoch) -> std::optional<std::string> {
            if (refinement_activity::QUERIES().load() != 0) return "foreground-query";
            if (refinement_activity::EPOCH().load() != epoch) return "query-epoch";
            return std::nullopt;
        };
        hooks_.next = [this](Request r, std::shared_ptr<refinement_stop::Stop>) -> tavik::runtime::Task<Expected<Receipt>> {
            ++runs_;
            co_return receipt_for(r);
        };
        hooks_.prepare_pending = [this](fs::path, std::shared_ptr<refinement_stop::Stop>) -> tavik::runtime::Task<Expected<void>> {
            ++setups_;
            co_return invalid("wheelhouse unreadable");
        };
        hooks_.resources = [this]() -> Result<fs::path> { return scratch_.path() / "resources"; };
    }

    fs::path runtime_folder() const { return scratch_.path() / "media-embeddings"; }
    fs::path checkpoints() const { return scratch_.path() / "index"; }
    void pass() {
        Refiner refiner(app_, hooks_);
        tavik::runtime::block_on(refiner.pass());
    }
    std::string row(const char* column) const {
        auto out = test::sqlite_cli(checkpoints() / refinement_cache::FILE_NAME, std::string("SELECT ") + column + " FROM jobs");
        return out ? *out : std::string();
    }

    test::ScratchDir scratch_{"refinement-background"};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    Request request_;
    Hooks hooks_;
    int runs_ = 0;
    int setups_ = 0;
};

TEST_F(RefinementBackground, AQueuedJobIsRerankedCommittedAndAnnounced) {
    pass();
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "complete");
    EXPECT_EQ(refinement_cache::completed(checkpoints(), request_), receipt_for(request_));
    const auto events = app_.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "media-refinement-updated");
    EXPECT_EQ(events[0].payload, (json{{"query_id", *request_.id()},
                                       {"scope", {{"project_id", nullptr}, {"created_at", request_.scope.created_at}}}}));
    // Nothing is left to claim.
    pass();
    EXPECT_EQ(runs_, 1);
}

TEST_F(RefinementBackground, ASearchStartingAbortsTheRunAndTheJobWaitsAgain) {
    std::atomic<bool> running{false};
    hooks_.next = [&running](Request, std::shared_ptr<refinement_stop::Stop> stop) {
        return until_stopped(std::move(stop), running);
    };
    const std::string attempt_before = row("attempt");
    std::thread search([&] {
        while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto query = refinement_activity::enter();
    });
    pass();
    search.join();
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "queued");
    EXPECT_EQ(std::stoi(row("attempt")), std::stoi(attempt_before) + 1);
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(RefinementBackground, ARunPastItsDeadlineGivesTheJobUp) {
    std::atomic<bool> running{false};
    hooks_.next = [&running](Request, std::shared_ptr<refinement_stop::Stop> stop) {
        return until_stopped(std::move(stop), running);
    };
    hooks_.attempt_limit = std::chrono::milliseconds(300);
    pass();
    EXPECT_TRUE(running.load());
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "failed");
}

TEST_F(RefinementBackground, AFailedRunOrObsoleteSourcesGiveTheJobUp) {
    hooks_.next = [this](Request, std::shared_ptr<refinement_stop::Stop>) -> tavik::runtime::Task<Expected<Receipt>> {
        ++runs_;
        co_return invalid("Native refinement failed");
    };
    pass();
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "failed");

    // Asked again, then another window comes to the front before the claim:
    // the reranker is never started.
    ASSERT_EQ(refinement_cache::enqueue(checkpoints(), request_), true);
    auto other = sessions_->open("editor-2", state::app::testing::make_main_state("Other"));
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    pass();
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "failed");
}

TEST_F(RefinementBackground, ADeferredAdmissionClaimsNothing) {
    hooks_.admission = [] { return std::optional<std::string>("cold-headroom"); };
    pass();
    EXPECT_EQ(runs_, 0);
    EXPECT_EQ(refinement_cache::state(checkpoints(), request_), "queued");
    // The application's own admission: a running search defers it.
    auto query = refinement_activity::enter();
    EXPECT_EQ(admission(), "foreground-query");
}

TEST_F(RefinementBackground, ASetupRunsOnlyWhenAskedForAndWaitsAfterAFailure) {
    fs::remove(refinement_process::folder(runtime_folder()) / "ready.json");
    // No managed runtime yet, then no request for reranking: no setup.
    pass();
    EXPECT_EQ(setups_, 0);
    testing::install_prepared_runtime(runtime_folder());
    const fs::path engine = scratch_.path() / "resources" / refinement_engine::ENGINE_FOLDER;
    fs::create_directories(engine);
    test::write_text(engine / "manifest.json", "{}");
    pass();
    EXPECT_EQ(setups_, 0) << "a setup without the user's request";
    ASSERT_TRUE(refinement_setup::remember(refinement_process::folder(runtime_folder()), refinement_setup::kSetupIdentity));
    Refiner refiner(app_, hooks_);
    tavik::runtime::block_on(refiner.pass());
    EXPECT_EQ(setups_, 1);
    // Failed: not tried again for a while, however often the task looks.
    tavik::runtime::block_on(refiner.pass());
    EXPECT_EQ(setups_, 1);
    EXPECT_EQ(runs_, 0);
}

}  // namespace
}  // namespace tavik::media_embeddings::refinement
