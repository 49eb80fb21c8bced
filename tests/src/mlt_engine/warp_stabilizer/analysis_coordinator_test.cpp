#include "mlt_engine/warp_stabilizer.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/warp_stabilizer/cache.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_warp_analysis.hpp"
#include "support/wait_until.hpp"

namespace tavik::mlt_engine {
namespace {

using warp_stabilizer::canonical_f64_bits;
using warp_stabilizer::WarpStabilizerAnalysisRequest;
using State = WarpStabilizerAnalysisStatus::State;

WarpStabilizerAnalysisRequest request_for(const utils::Uuid& effect, const std::string& path, std::uint32_t frames = 8) {
    WarpStabilizerAnalysisRequest r;
    r.algorithm_version = 3;
    r.sequence_id = utils::Uuid::v4();
    r.clip_id = utils::Uuid::v4();
    r.effect_id = effect;
    r.media_id = utils::Uuid::v4();
    r.source_path = path;
    r.source_width = 64;
    r.source_height = 48;
    r.sequence_width = 64;
    r.sequence_height = 48;
    r.fps_num = 30;
    r.fps_den = 1;
    r.clip_duration = frames;
    r.playback_rate_bits = canonical_f64_bits(1.0);
    r.effect_duration = frames;
    r.method = 3;
    r.smoothness_bits = canonical_f64_bits(50.0);
    return r;
}

class WarpCoordinator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(coordinator_, nullptr); }

    std::optional<WarpStabilizerAnalysisStatus> status(const WarpStabilizerAnalysisRequest& r) const {
        return coordinator_->status(r);
    }
    bool settles(const WarpStabilizerAnalysisRequest& r, State state) {
        return test::wait_until_true([&] {
            auto s = coordinator_->status(r);
            return s && s->state == state;
        });
    }

    test::ScratchDir scratch_{"warp-coordinator"};
    std::filesystem::path cache_dir_ = scratch_.path() / "cache";
    std::shared_ptr<test::WarpScript> script_ = std::make_shared<test::WarpScript>();
    std::shared_ptr<WarpStabilizerAnalysisCoordinator> coordinator_ = test::scripted_warp_coordinator(script_, cache_dir_);
    utils::Uuid effect_ = utils::Uuid::v4();
};

TEST(WarpStabilizerAnalysisStatusJson, EachStateHasItsKeys) {
    const struct {
        WarpStabilizerAnalysisStatus status;
        const char* json;
    } cases[] = {
        {WarpStabilizerAnalysisStatus::queued(), R"({"state":"queued"})"},
        {WarpStabilizerAnalysisStatus::analyzing(3, 10), R"({"completed":3,"state":"analyzing","total":10})"},
        {WarpStabilizerAnalysisStatus::ready(true), R"({"cached":true,"state":"ready"})"},
        {WarpStabilizerAnalysisStatus::failed("no"), R"({"message":"no","state":"failed"})"},
        {WarpStabilizerAnalysisStatus::cancelled(), R"({"state":"cancelled"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.status).dump(), c.json);
    const auto id = utils::Uuid::v4();
    const auto entry = to_json(WarpStabilizerAnalysisEntry{id, id, id, WarpStabilizerAnalysisStatus::queued()});
    EXPECT_EQ(entry.at("effectId"), id.to_string());
    EXPECT_EQ(entry.at("status").at("state"), "queued");
}

TEST_F(WarpCoordinator, AnalysesOnceAndStoresTheTableInTheRegistryAndTheCache) {
    const auto r = request_for(effect_, "/media/a.mov");
    auto first = coordinator_->request(r);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, State::Queued);
    ASSERT_TRUE(settles(r, State::Ready));
    EXPECT_FALSE(status(r)->cached);
    const auto table = coordinator_->registry_snapshot().ready_table(r);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->frame_count, 8u);

    // Linux keeps 15 bytes of a thread's name.
    {
        std::lock_guard lock(script_->mutex);
        EXPECT_EQ(script_->thread_name, "tavik-warp-anal");
    }

    // Ready: asking again does no work.
    EXPECT_EQ(coordinator_->request(r)->state, State::Ready);
    EXPECT_EQ(script_->analyses(), 1u);
    const auto entry = coordinator_->status_for_effect(effect_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->clip_id, r.clip_id);
    EXPECT_EQ(entry->sequence_id, r.sequence_id);

    // A new coordinator on the same folder finds it on disk: straight to
    // ready, cached, with no analysis.
    auto script = std::make_shared<test::WarpScript>();
    auto again = test::scripted_warp_coordinator(script, cache_dir_);
    EXPECT_EQ(again->request(r)->state, State::Queued);
    ASSERT_TRUE(test::wait_until_true([&] { return again->status(r)->state != State::Queued; }));
    EXPECT_EQ(*again->status(r), WarpStabilizerAnalysisStatus::ready(true));
    EXPECT_EQ(script->analyses(), 0u);
}

TEST_F(WarpCoordinator, AnEqualRequestWhileQueuedQueuesNothingMore) {
    const auto blocker = request_for(utils::Uuid::v4(), "/media/blocker.mov");
    script_->hold(2);
    ASSERT_TRUE(coordinator_->request(blocker));
    ASSERT_TRUE(script_->wait_held());
    EXPECT_EQ(*status(blocker), WarpStabilizerAnalysisStatus::analyzing(2, 8));

    const auto r = request_for(effect_, "/media/a.mov");
    EXPECT_EQ(coordinator_->request(r)->state, State::Queued);
    EXPECT_EQ(coordinator_->request(WarpStabilizerAnalysisRequest(r))->state, State::Queued);
    script_->release();
    ASSERT_TRUE(settles(r, State::Ready));
    EXPECT_EQ(script_->analyses(), 2u);
}

TEST_F(WarpCoordinator, ANewerRequestOfTheEffectCancelsTheRunningOne) {
    const auto old_request = request_for(effect_, "/media/a.mov");
    script_->hold(3);
    ASSERT_TRUE(coordinator_->request(old_request));
    ASSERT_TRUE(script_->wait_held());
    auto newer = old_request;
    newer.smoothness_bits = canonical_f64_bits(20.0);
    EXPECT_EQ(coordinator_->request(newer)->state, State::Queued);
    EXPECT_EQ(status(old_request)->state, State::Cancelled);
    // The held analysis sees its flag and stops; it records nothing more.
    script_->release();
    ASSERT_TRUE(settles(newer, State::Ready));
    EXPECT_EQ(status(old_request)->state, State::Cancelled);
    EXPECT_FALSE(coordinator_->registry_snapshot().ready_table(old_request));
    const auto entry = coordinator_->status_for_effect(effect_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status.state, State::Ready);
    EXPECT_EQ(entry->clip_id, newer.clip_id);
}

TEST_F(WarpCoordinator, FailuresBecomeTheRequestsStatusAndARetryAnalysesAgain) {
    const auto fingerprint = request_for(effect_, "/media/unreadable.mov");
    {
        std::lock_guard lock(script_->mutex);
        script_->failing["/media/unreadable.mov"] = "permission denied";
    }
    ASSERT_TRUE(coordinator_->request(fingerprint));
    ASSERT_TRUE(settles(fingerprint, State::Failed));
    EXPECT_EQ(status(fingerprint)->message, "failed to fingerprint source: permission denied");

    {
        std::lock_guard lock(script_->mutex);
        script_->failing.clear();
    }
    auto retried = coordinator_->retry_effect(effect_);
    ASSERT_TRUE(retried);
    ASSERT_TRUE(*retried);
    EXPECT_EQ((*retried)->state, State::Queued);
    ASSERT_TRUE(settles(fingerprint, State::Ready));

    auto old_version = request_for(utils::Uuid::v4(), "/media/b.mov");
    old_version.algorithm_version = 2;
    ASSERT_TRUE(coordinator_->request(old_version));
    ASSERT_TRUE(settles(old_version, State::Failed));
    EXPECT_EQ(status(old_version)->message,
              "invalid Dozu Zivedideru analysis input: analysis algorithm version 2 is unsupported");

    EXPECT_FALSE(*coordinator_->retry_effect(utils::Uuid::v4()));
}

TEST_F(WarpCoordinator, ATableThatDoesNotCoverTheEffectIsRefused) {
    {
        std::lock_guard lock(script_->mutex);
        script_->table_frames = 7;
    }
    const auto r = request_for(effect_, "/media/a.mov");
    ASSERT_TRUE(coordinator_->request(r));
    ASSERT_TRUE(settles(r, State::Failed));
    EXPECT_EQ(status(r)->message, "Dozu Zivedideru table has 7 frames but the analysis request requires 8");
    EXPECT_FALSE(coordinator_->registry_snapshot().ready_table(r));
}

TEST_F(WarpCoordinator, ASourceChangedDuringTheAnalysisFailsAndCachesNothing) {
    const auto r = request_for(effect_, "/media/a.mov");
    {
        std::lock_guard lock(script_->mutex);
        script_->before_return = [script = script_.get()] { script->change_source("/media/a.mov"); };
    }
    ASSERT_TRUE(coordinator_->request(r));
    ASSERT_TRUE(settles(r, State::Failed));
    EXPECT_EQ(status(r)->message, "source changed while Dozu Zivedideru analysis was running");
    EXPECT_FALSE(coordinator_->registry_snapshot().ready_table(r));
    EXPECT_TRUE(!std::filesystem::exists(cache_dir_) || std::filesystem::is_empty(cache_dir_));
}

TEST_F(WarpCoordinator, CancelEffectCountsReadyAndReplacedRequests) {
    const auto first = request_for(effect_, "/media/a.mov");
    ASSERT_TRUE(coordinator_->request(first));
    ASSERT_TRUE(settles(first, State::Ready));
    EXPECT_EQ(coordinator_->cancel_effect(effect_), 1u);
    EXPECT_EQ(status(first)->state, State::Cancelled);
    EXPECT_EQ(coordinator_->registry_snapshot().size(), 0u);

    auto second = first;
    second.source_in = 2;
    ASSERT_TRUE(coordinator_->request(second));
    ASSERT_TRUE(settles(second, State::Ready));
    EXPECT_EQ(coordinator_->cancel_effect(effect_), 2u);
    EXPECT_EQ(coordinator_->cancel_effect(utils::Uuid::v4()), 0u);
    EXPECT_TRUE(coordinator_->cancel(second));
    EXPECT_FALSE(coordinator_->cancel(request_for(effect_, "/media/never.mov")));
}

TEST_F(WarpCoordinator, ReconcileCancelsAndForgetsEveryEffectNotLive) {
    const auto kept = request_for(utils::Uuid::v4(), "/media/a.mov");
    const auto gone = request_for(effect_, "/media/b.mov");
    ASSERT_TRUE(coordinator_->request(kept));
    ASSERT_TRUE(coordinator_->request(gone));
    ASSERT_TRUE(settles(gone, State::Ready));
    EXPECT_EQ(coordinator_->reconcile_effects({kept.effect_id}), 1u);
    EXPECT_EQ(status(gone)->state, State::Cancelled);
    EXPECT_FALSE(coordinator_->status_for_effect(effect_));
    EXPECT_EQ(coordinator_->reconcile_effects({}), 1u);
    EXPECT_EQ(coordinator_->reconcile_effects({}), 0u);
    EXPECT_FALSE(*coordinator_->retry_effect(kept.effect_id));
}

TEST_F(WarpCoordinator, ClearForgetsEverythingAndARunningAnalysisRecordsNothing) {
    const auto running = request_for(effect_, "/media/a.mov");
    script_->hold(1);
    ASSERT_TRUE(coordinator_->request(running));
    ASSERT_TRUE(script_->wait_held());
    coordinator_->clear();
    EXPECT_FALSE(status(running));
    EXPECT_FALSE(coordinator_->status_for_effect(effect_));
    EXPECT_EQ(coordinator_->clears(), 1u);
    script_->release();

    // The worker goes on to the next request; the cleared one stays unknown.
    const auto next = request_for(utils::Uuid::v4(), "/media/b.mov");
    ASSERT_TRUE(coordinator_->request(next));
    ASSERT_TRUE(settles(next, State::Ready));
    EXPECT_FALSE(status(running));
    EXPECT_EQ(coordinator_->registry_snapshot().size(), 1u);
}

TEST_F(WarpCoordinator, ACancelledThenResubmittedRequestIsAnalysedAgain) {
    const auto blocker = request_for(utils::Uuid::v4(), "/media/blocker.mov");
    script_->hold(1);
    ASSERT_TRUE(coordinator_->request(blocker));
    ASSERT_TRUE(script_->wait_held());
    // Queued behind the blocker, cancelled, submitted again: the first
    // command must not cancel the second submission when the worker takes it.
    const auto r = request_for(effect_, "/media/a.mov");
    ASSERT_TRUE(coordinator_->request(r));
    EXPECT_TRUE(coordinator_->cancel(r));
    EXPECT_EQ(coordinator_->request(r)->state, State::Queued);
    script_->release();
    ASSERT_TRUE(settles(r, State::Ready));
}

TEST_F(WarpCoordinator, AnInvalidCacheEntryIsDiscardedAndAnalysedAgain) {
    const auto r = request_for(effect_, "/media/a.mov");
    const auto identity = utils::blake3("/media/a.mov#0");
    const warp_stabilizer::WarpStabilizerAnalysisCache cache(cache_dir_);
    std::filesystem::create_directories(cache_dir_);
    const auto entry = cache.path_for(warp_stabilizer::cache_key(r, identity));
    {
        std::FILE* f = std::fopen(entry.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a cache entry, but long enough to be read as a header of one....................."
                   "..........................................................",
                   f);
        std::fclose(f);
    }
    ASSERT_TRUE(coordinator_->request(r));
    ASSERT_TRUE(settles(r, State::Ready));
    EXPECT_FALSE(status(r)->cached);
    EXPECT_EQ(script_->analyses(), 1u);
    auto reloaded = cache.load(r, identity);
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_TRUE(reloaded->has_value());
}

TEST_F(WarpCoordinator, AfterTheWorkerEndedARequestFailsWithWorkerStopped) {
    {
        std::lock_guard lock(script_->mutex);
        script_->throw_fault = true;
    }
    const auto doomed = request_for(effect_, "/media/a.mov");
    ASSERT_TRUE(coordinator_->request(doomed));
    // Until the worker has gone, further requests still queue.
    std::optional<WarpStabilizerAnalysisRequest> refused_request;
    std::optional<WarpStabilizerAnalysisCoordinatorError> refusal;
    ASSERT_TRUE(test::wait_until_true([&] {
        const auto r = request_for(utils::Uuid::v4(), "/media/b.mov");
        auto s = coordinator_->request(r);
        if (s) return false;
        refused_request = r;
        refusal.emplace(std::move(s.error()));
        return true;
    }));
    EXPECT_EQ(refusal->kind(), WarpStabilizerAnalysisCoordinatorError::Kind::WorkerStopped);
    EXPECT_EQ(refusal->message(), "the Dozu Zivedideru analysis worker stopped unexpectedly");
    const auto& r = *refused_request;
    EXPECT_EQ(*status(r), WarpStabilizerAnalysisStatus::failed("analysis worker stopped unexpectedly"));
}

}  // namespace
}  // namespace tavik::mlt_engine
