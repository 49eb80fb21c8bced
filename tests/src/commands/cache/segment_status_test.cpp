#include "commands/cache/segment_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/disk.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/mlt_engine/frame_cache/frame_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/prerender_coverage.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::cache::status {
namespace {

using mlt_engine::MltFrameCacheKey;
using mlt_engine::frame_cache::testing::key_of;
using mlt_engine::frame_cache::testing::make_frame;

class SegmentStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string call(std::string command) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), nlohmann::json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json status() {
        const std::string answer = call("get_cache_status");
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? nlohmann::json::parse(answer.substr(5)) : nlohmann::json();
    }
    std::size_t emitted(std::string_view event) const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == event ? 1 : 0;
        return n;
    }

    state::app::AppState& app_state() { return sessions_->main()->state(); }
    state::app::CacheDomain& domain() { return app_state().cache; }
    std::vector<MltFrameCacheKey> on_disk(std::initializer_list<std::uint8_t> ids) {
        const auto disk = domain().frame_cache()->lock()->disk();
        std::vector<MltFrameCacheKey> keys;
        for (const std::uint8_t id : ids) {
            EXPECT_TRUE(disk.store_if(key_of(id), make_frame(2, 2), [] { return true; }));
            keys.push_back(key_of(id));
        }
        return keys;
    }
    // A 12-second program in three segments, of which 0 and 2 are ready.
    state::app::PrerenderPlan plan_twelve_seconds() {
        state::app::PrerenderPlan plan;
        plan.key = utils::Uuid::v4();
        plan.sequence_version = domain().sequence_version();
        plan.generation = domain().generation();
        plan.duration = 12.0;
        plan.segment_count = 3;
        auto coverage = domain().mlt_prerender_coverage()->lock();
        coverage->set_plan(plan);
        EXPECT_TRUE(coverage->mark_ready(plan, 0, on_disk({1, 2})));
        EXPECT_TRUE(coverage->mark_ready(plan, 2, on_disk({3})));
        return plan;
    }

    test::ScratchDir dir_{"segment-status"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(
        std::make_shared<state::app::AppState>(
            state::app::testing::project_named("Untitled"), state::app::DEFAULT_UNDO_LIMIT,
            std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
                std::in_place, "mlt_frame_cache", dir_.path() / "frames-v3", 1ULL << 26, 1ULL << 26)));
};

TEST_F(SegmentStatusTest, WithoutAPlanNothingIsListed) {
    const auto answer = call("get_cache_status");
    EXPECT_EQ(answer,
              "json:{\"segmentDuration\":5.0,\"totalSegments\":0,\"cachedCount\":0,\"segments\":[],"
              "\"mltFrames\":{\"memoryCount\":0,\"memoryBytes\":0,\"diskCount\":0,\"diskBytes\":0,"
              "\"memoryHits\":0,\"diskHits\":0,\"misses\":0}}")
        << "keys in this order";
}

TEST_F(SegmentStatusTest, ReadySegmentsWithTheirSpansAndStaleness) {
    plan_twelve_seconds();
    auto s = status();
    EXPECT_EQ(s["totalSegments"], 3);
    EXPECT_EQ(s["cachedCount"], 2);
    ASSERT_EQ(s["segments"].size(), 2u);
    EXPECT_EQ(s["segments"][1], (nlohmann::json{{"index", 2}, {"startTime", 10.0}, {"endTime", 12.0},
                                                 {"isReady", true}, {"isStale", false}}));
    EXPECT_EQ(s["mltFrames"]["diskCount"], 3);

    app_state().bump_sequence_version();
    s = status();
    ASSERT_EQ(s["segments"].size(), 2u) << "an edit keeps the segments listed";
    EXPECT_EQ(s["segments"][0]["isStale"], true);
    EXPECT_EQ(s["segments"][1]["isStale"], true);

    // One frame of segment 0 leaves the disk: the segment goes, here and in
    // the coverage.
    const auto disk = domain().frame_cache()->lock()->disk();
    ASSERT_TRUE(disk.clear());
    (void)on_disk({3});
    s = status();
    ASSERT_EQ(s["segments"].size(), 1u);
    EXPECT_EQ(s["segments"][0]["index"], 2);
    EXPECT_EQ(domain().mlt_prerender_coverage()->lock()->ready().size(), 1u);
}

TEST_F(SegmentStatusTest, ClearingEmptiesEverythingAndTellsThePages) {
    plan_twelve_seconds();
    ASSERT_TRUE(domain().store_mlt_frame_if_epoch(0, 0, key_of(9), std::make_shared<const mlt::timeline::BgraFrame>(
                                                                          make_frame(4, 4))));
    const std::uint64_t generation = domain().generation();

    EXPECT_EQ(call("clear_segment_cache"), "json:null");
    EXPECT_EQ(domain().generation(), generation + 1);
    EXPECT_FALSE(domain().mlt_prerender_coverage()->lock()->plan());
    const auto s = status();
    EXPECT_EQ(s["segments"].size(), 0u);
    EXPECT_EQ(s["totalSegments"], 0);
    EXPECT_EQ(s["mltFrames"]["memoryCount"], 0);
    EXPECT_EQ(s["mltFrames"]["diskCount"], 0);
    const auto events = app_.emitted();
    ASSERT_EQ(emitted(kCacheUpdatedEvent), 1u);
    EXPECT_EQ(events.back().payload["mltFrames"]["diskCount"], 0);
}

TEST_F(SegmentStatusTest, AClearThatCannotRemoveTheFilesFailsAfterInvalidating) {
    // The folder's lock file becomes a folder: the clear cannot lock it.
    const auto lock = dir_.path() / "frames-v3" / mlt_engine::frame_cache::disk::kLockFileName;
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    const std::uint64_t generation = domain().generation();
    const auto answer = call("clear_segment_cache");
    EXPECT_TRUE(answer.starts_with("error:{\"code\":\"Io\",\"details\":\"failed to clear MLT frame cache: "))
        << answer;
    EXPECT_EQ(domain().generation(), generation + 1) << "invalidated even then";
    EXPECT_EQ(emitted(kCacheUpdatedEvent), 0u) << "no status after a failure";
}

TEST_F(SegmentStatusTest, ABurstOfRequestsEmitsAtOnceAndOnceAfterThePause) {
    for (int i = 0; i < 10; ++i) {
        request_cache_status(&app_);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The emitter ends after a quiet pause; wait well past two of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(emitted(kCacheUpdatedEvent), 2u);

    request_cache_status(&app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(emitted(kCacheUpdatedEvent), 3u) << "a request while idle emits at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the emitter end
}

}  // namespace
}  // namespace tavik::commands::cache::status
