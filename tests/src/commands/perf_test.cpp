#include "commands/perf.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "runtime/sync.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"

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

// The render diagnostics appear under "mlt" with their keys in order.
TEST_F(PerfFixture, MltMemberCarriesTheDiagnosticsSnapshot) {
    state_.diagnostics->begin_operation(mlt_engine::MltSessionKind::Thumbnail, "renderThumbnail", false)
        .record(mlt_engine::MltOperationOutcome::error("mediaOffline", "media is offline", false, false));
    const std::string text = perf_snapshot_json(get_perf_snapshot(state_));
    const auto mlt = text.find(R"("mlt":{"health":"degraded","workers":0,"activeSessions":0,"activeAudio":0,)"
                               R"("inFlight":0,"requests":1,"completed":1,"cancelled":0,"errors":1,)"
                               R"("sessions":[{"kind":"thumbnail","workers":0,"activeSessions":0,)");
    ASSERT_NE(mlt, std::string::npos) << text;
    EXPECT_NE(text.find(R"("lastOperation":"renderThumbnail","requestTiming":{"count":1,"windowCount":1,"lastMs":)",
                        mlt),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("capturedFrames":[]}],"recentErrors":[{"id":1,"t":)", mlt), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"session":"thumbnail","operation":"renderThumbnail","code":"mediaOffline",)"
                        R"("message":"media is offline","retryable":false,"fatal":false}]})",
                        mlt),
              std::string::npos)
        << text;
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

// The two commands through the dispatcher: each acts on the calling window's
// own samples and trace, and a window whose project closed is refused.
TEST(PerfCommands, ActOnTheCallingWindowsSession) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    auto sessions = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    state::manage_project_sessions(app.managed(), sessions);
    const auto editor = sessions->open(
        "editor-1", sessions->main()->state().sibling(state::app::testing::project_named("e"), 100));

    auto call = [&](std::string command, std::string label) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call(std::move(command), json::object(), std::move(label), &app, r)));
        return ipc::testing::show(r.wait());
    };
    auto snapshot_of = [&](std::string label) {
        const std::string shown = call("get_perf_snapshot", std::move(label));
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return json::parse(shown.substr(5));
    };

    auto& main_state = sessions->main()->state();
    push_sample(*main_state.session.perf_samples, "program.scrub_submit", 4.5);
    record_program_scrub_with_pts(*main_state.session.scrub_trace, "cache", 0.25, true, 9.0, 2.0);
    push_sample(*editor->state().session.perf_samples, "editor.only", 1.0);
    auto permit = main_state.render.render_slots->try_acquire(2);  // shared by both windows

    const json from_main = snapshot_of("project-manager");
    ASSERT_EQ(from_main["samples"].size(), 1u);
    EXPECT_EQ(from_main["samples"][0]["name"], "program.scrub_submit");
    EXPECT_EQ(from_main["ffmpegActive"], 2);
    EXPECT_EQ(from_main["ffmpegMax"], 4);
    EXPECT_EQ(from_main["lastProgramScrub"]["presentedCount"], 1);
    EXPECT_EQ(from_main["lastProgramScrub"]["sourcePtsDeltaSecs"], 0.25);

    const json from_editor = snapshot_of("editor-1");
    ASSERT_EQ(from_editor["samples"].size(), 1u);
    EXPECT_EQ(from_editor["samples"][0]["name"], "editor.only");
    EXPECT_EQ(from_editor["ffmpegActive"], 2);
    EXPECT_TRUE(from_editor["lastProgramScrub"].is_null());

    push_sample(*main_state.session.perf_samples, "again", 2.0);
    EXPECT_EQ(call("reset_perf_samples", "main"), "json:null");
    const json after_reset = snapshot_of("main");
    EXPECT_TRUE(after_reset["samples"].empty());
    EXPECT_TRUE(after_reset["lastProgramScrub"].is_null());
    record_program_scrub_with_pts(*main_state.session.scrub_trace, "cache", std::nullopt, false, 1.0, 1.0);
    EXPECT_EQ(snapshot_of("main")["lastProgramScrub"]["presentedCount"], 1);

    sessions->close("editor-1");
    EXPECT_EQ(call("get_perf_snapshot", "editor-1"),
              R"(error:"the project window editor-1 has closed; `get_perf_snapshot` acts on no project")");
    EXPECT_EQ(call("reset_perf_samples", "editor-1"),
              R"(error:"the project window editor-1 has closed; `reset_perf_samples` acts on no project")");
}

}  // namespace
}  // namespace tavik::commands::perf
