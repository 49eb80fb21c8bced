#include "commands/perf.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "runtime/sync.hpp"

namespace tavik::commands::perf {
namespace {

using nlohmann::json;

class PerfFixture : public ::testing::Test {
protected:
    PerfState state_{std::make_shared<PerfSamples>(), std::make_shared<ScrubTraceHolder>(),
                     std::make_shared<runtime::AsyncSemaphore>(4),
                     std::make_shared<mlt_engine::MltDiagnostics>()};

    json snapshot() { return json::parse(perf_snapshot_json(get_perf_snapshot(state_))); }
};

TEST_F(PerfFixture, RingKeepsTheLatest500AndSnapshotsDrainIt) {
    for (int i = 0; i < 501; ++i) push_sample(*state_.samples, "s" + std::to_string(i), i);
    const json first = snapshot();
    ASSERT_EQ(first["samples"].size(), SAMPLE_CAPACITY);
    EXPECT_EQ(first["samples"].front()["name"], "s1");
    EXPECT_EQ(first["samples"].back()["name"], "s500");
    EXPECT_EQ(first["samples"].back()["ms"], 500.0);
    EXPECT_GT(first["samples"].back()["t"].get<std::uint64_t>(), 1'600'000'000'000u);

    record_program_scrub_with_pts(*state_.scrub_trace, "cache", std::nullopt, false, 12.5, 3.0);
    const json second = snapshot();
    const json third = snapshot();
    EXPECT_TRUE(second["samples"].empty());
    EXPECT_EQ(second["lastProgramScrub"], third["lastProgramScrub"]);
}

TEST_F(PerfFixture, SnapshotKeysAndScrubTraceForm) {
    record_program_scrub_with_pts(*state_.scrub_trace, "graph", std::nullopt, true, 20.0, 1.5);
    record_program_scrub_with_pts(*state_.scrub_trace, "cache", 0.04, false, 8.0, 2.0);
    const std::string text = perf_snapshot_json(get_perf_snapshot(state_));
    EXPECT_EQ(text.find(R"({"samples":[],"ffmpegActive":0,"ffmpegMax":4,"lastProgramScrub":{"route":"cache")"), 0u)
        << text;
    const json trace = json::parse(text)["lastProgramScrub"];
    EXPECT_EQ(trace["presentedCount"], 2);
    EXPECT_EQ(trace["sourcePtsDeltaSecs"], 0.04);
    EXPECT_EQ(json::parse(text)["mlt"]["health"], "healthy");

    record_program_scrub_with_pts(*state_.scrub_trace, "graph", std::nullopt, false, 8.0, 2.0);
    EXPECT_TRUE(snapshot()["lastProgramScrub"]["sourcePtsDeltaSecs"].is_null());
}

TEST_F(PerfFixture, ResetClearsSamplesAndRestartsTheScrubCount) {
    push_sample(*state_.samples, "a", 1);
    record_program_scrub_with_pts(*state_.scrub_trace, "r", std::nullopt, false, 1, 1);
    record_program_scrub_with_pts(*state_.scrub_trace, "r", std::nullopt, false, 1, 1);
    reset_perf_samples(state_);
    json after = snapshot();
    EXPECT_TRUE(after["samples"].empty());
    EXPECT_TRUE(after["lastProgramScrub"].is_null());
    record_program_scrub_with_pts(*state_.scrub_trace, "r", std::nullopt, false, 1, 1);
    EXPECT_EQ(snapshot()["lastProgramScrub"]["presentedCount"], 1);
}

TEST_F(PerfFixture, FfmpegActiveCountsHeldRenderSlots) {
    EXPECT_EQ(snapshot()["ffmpegActive"], 0);
    auto held = state_.render_slots->try_acquire(3);
    ASSERT_TRUE(held.owns_lock());
    EXPECT_EQ(snapshot()["ffmpegActive"], 3);
    EXPECT_EQ(snapshot()["ffmpegMax"], 4);
}

TEST_F(PerfFixture, NonFiniteTimesNeverReachTheAnswer) {
    push_sample(*state_.samples, "nan", std::nan(""));
    push_sample(*state_.samples, "inf", std::numeric_limits<double>::infinity());
    record_program_scrub_with_pts(*state_.scrub_trace, "r", std::nan(""), false, 1, 1);
    const json after = snapshot();
    EXPECT_TRUE(after["samples"].empty());
    EXPECT_TRUE(after["lastProgramScrub"].is_null());
}

}  // namespace
}  // namespace tavik::commands::perf
