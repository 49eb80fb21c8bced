// watch_media: the look plans, the render limiter on an injected clock, the
// watcher's task against the product-server stand-in, proxies rendered by
// the real MLT runtime and read back with ffprobe, and whole watches through
// the dispatcher.

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::watch_tool {
namespace {

using testing_support::watch_fake_clock;
using testing_support::WatchFakeTime;
using testing_support::WatchServer;

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(WatchPlan, StepsSizesAndSoundFollowTheWindow) {
    struct Row {
        double start, end;
        WatchMode mode;
        bool reference;
        std::uint32_t step;
        std::uint16_t size;
        bool audio;
        double snapped_start, snapped_end;
    };
    const Row rows[] = {
        {0, 10, WatchMode::plain, false, 100, 1280, true, 0, 10},        // 100 frames at 10 fps
        {0, 60, WatchMode::plain, false, 400, 1280, true, 0, 60},        // 150 frames at 2.5 fps
        {1.23, 4.56, WatchMode::viewer, false, 100, 1280, true, 1.2, 4.5},  // k = 12, n = 33
        {2.0, 2.04, WatchMode::plain, false, 100, 1280, true, 2.0, 2.1},  // under half a step: one frame
        {0, 90, WatchMode::editor, false, 33, 1280, true, 0, 89.991},    // editor: every frame
        {0, 121, WatchMode::plain, false, 807, 1280, false, 0, 121.05},   // over 120 s: silent
        {0, 121, WatchMode::editor, false, 807, 1280, false, 0, 121.05},  // and not every frame
        {10, 130, WatchMode::plain, true, 33, 640, true, 9.999, 129.987},  // a critique: two films, small
    };
    for (const Row& row : rows) {
        const LookPlan plan = plan_look(row.start, row.end, row.mode, row.reference);
        SCOPED_TRACE(testing::Message() << row.start << "-" << row.end);
        EXPECT_EQ(plan.step_ms, row.step);
        EXPECT_EQ(plan.size_limit, row.size);
        EXPECT_EQ(plan.audio, row.audio);
        EXPECT_EQ(plan.quality, 23);
        EXPECT_NEAR(plan.snapped_start, row.snapped_start, 1e-9);
        EXPECT_NEAR(plan.snapped_end, row.snapped_end, 1e-9);
    }
    // The 100 ms snap lands on exact tenths, as the window is written.
    EXPECT_EQ(plan_look(1.23, 4.56, WatchMode::plain, false).snapped_start, 1.2);
    EXPECT_EQ(plan_look(1.23, 4.56, WatchMode::plain, false).snapped_end, 4.5);
    // An editor look over 90 s renders every frame but tells the watcher
    // the sampling rate of a 600 ms step.
    EXPECT_NEAR(watcher_fps(0, 90), 1000.0 / 600.0, 1e-12);
    EXPECT_EQ(watcher_fps(0, 10), 10.0);
}

TEST(WatchArgsReading, KeysAreReadStrictly) {
    auto all = read_args(R"({"query":"a","start_seconds":1.5,"end_seconds":null,"focus":"x","reference":" ",)"
                         R"("viewer":true,"editor":true,"extra":1})");
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->query, "a");
    EXPECT_EQ(all->start_seconds, 1.5);
    EXPECT_FALSE(all->end_seconds);
    EXPECT_EQ(mode_of(*all), WatchMode::editor);
    ASSERT_TRUE(read_args(""));
    EXPECT_EQ(mode_of(*read_args("{}")), WatchMode::plain);
    EXPECT_EQ(mode_of(*read_args(R"({"viewer":true})")), WatchMode::viewer);

    auto twice = read_args(R"({"query":"a","query":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("query"), std::string::npos) << twice.error();
    auto typed = read_args(R"({"start_seconds":"soon"})");
    ASSERT_FALSE(typed);
    EXPECT_NE(typed.error().find("invalid type"), std::string::npos) << typed.error();
}

TEST(WatchRequest, CarriesTheWatchAndTheMeasuredFacts) {
    WatchSpec spec{"the jump", 4.5, 10, Json{{"fps", 3}, {"cut_match", {{"worst", 7}}}}, WatchMode::viewer, true};
    const Json request = watch_request("https://files/w.mp4", "interview.mov", spec, "");
    EXPECT_EQ(request, Json::parse(R"({"video_url":"https://files/w.mp4","asset_name":"interview.mp4","lang":"en",
        "watch":{"duration_sec":4.5,"fps":3,"halves":true,"focus":"the jump","reference_url":"","viewer":true,
        "editor":false,"cut_match":{"worst":7}}})"));
    EXPECT_EQ(watch_request("u", "", spec, "r")["asset_name"], "video.mp4");
    EXPECT_EQ(watch_request("u", "clip", spec, "r")["asset_name"], "clip.mp4");
}

TEST(WatchAnswer, OutsideAnswersAreBoundedOrRefused) {
    EXPECT_FALSE(bounded_answer(Json(3)));
    EXPECT_FALSE(bounded_answer(Json::array()));
    EXPECT_FALSE(bounded_answer(Json()));
    const Json long_text{{"viewed", std::string(100000, 'a')}, {"list", Json(std::vector<int>(1000, 1))}};
    auto kept = bounded_answer(long_text);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["viewed"].get<std::string>().size(), 16U * 1024U);
    EXPECT_EQ((*kept)["list"].size(), 256U);
    Json deep = "bottom";
    for (int i = 0; i < 40; ++i) deep = Json{{"d", deep}};
    EXPECT_TRUE(bounded_answer(deep));  // cut off below the depth bound, not refused
    EXPECT_EQ(*bounded_answer(Json("seen")), "seen");
}

// The fifth render of a window state waits for one of the four slots and
// gives up after 30 s (on the injected clock); a freed slot goes to the
// next waiter.
TEST(WatchRenderSlots, TheFifthRenderTimesOutAfterThirtySeconds) {
    auto slots = std::make_shared<runtime::AsyncSemaphore>(4);
    std::vector<runtime::AsyncSemaphore::Permit> held;
    for (int i = 0; i < 4; ++i) held.push_back(slots->try_acquire());
    auto time = std::make_shared<WatchFakeTime>();
    auto fifth = runtime::block_on(render_permit(slots, kRenderSlotWait, watch_fake_clock(time)));
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), "timed out waiting for a render slot");
    ASSERT_EQ(time->slept.size(), 1U);
    EXPECT_EQ(time->slept[0], std::chrono::milliseconds(30000));

    held.pop_back();  // the waiter that gave up hands this one straight on
    for (int i = 0; i < 1000 && slots->available_permits() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(slots->available_permits(), 1U);
    auto freed = runtime::block_on(render_permit(slots, kRenderSlotWait, watch_fake_clock(time)));
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_EQ(slots->available_permits(), 0U);
    freed->release();
    held.clear();
    EXPECT_EQ(slots->available_permits(), 4U);
}

TEST_F(WatchServer, TheTaskIsAskedWithTheWatchAndItsAnswerTaken) {
    tasks_.script({test::still_running(), test::completed_watch({{"viewed", "a red ball rolls in"}})});
    const Answer answer = watch_once(WatchSpec{"", 4.5, 10, std::nullopt, WatchMode::viewer, false});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json({{"viewed", "a red ball rolls in"}}));

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0]["type"], "media_describe");
    const Json& params = created[0]["params"];
    EXPECT_EQ(params["asset_name"], "interview.mp4");
    EXPECT_EQ(params["lang"], "en");
    const auto uploads = stand_in_.recorded("POST", "/v0/files/upload");
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_TRUE(params["video_url"].is_string());
    EXPECT_FALSE(params["video_url"].get<std::string>().empty());
    EXPECT_EQ(params["watch"], Json::parse(R"({"duration_sec":4.5,"fps":10,"halves":false,"focus":"",
        "reference_url":"","viewer":true,"editor":false})"));
    EXPECT_FALSE(created[0].value("idempotency_key", "").empty());
    // Polled every 1.5 s; the proxy is gone once uploaded.
    for (auto slept : time_->slept) EXPECT_EQ(slept, std::chrono::milliseconds(1500));
    EXPECT_TRUE(fs::is_empty(*watch_dir()));
}

TEST_F(WatchServer, EveryWayTheWatcherFailsIsASoftMessage) {
    struct Row {
        std::vector<test::DescribePoll> polls;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{test::completed_without_metadata()}, "the watcher answered without watching"},
        {{test::completed_watch(Json(7))}, "the watcher answered in a form that cannot be read"},
        {{test::failed_task()}, "the watcher failed: failed"},
        {{test::failed_task("no frames decoded")}, "the watcher failed: no frames decoded"},
        {{}, "the watcher did not answer within 180 s"},
    };
    for (const Row& row : rows) {
        tasks_.script(row.polls);
        const Answer answer = watch_once(WatchSpec{});
        ASSERT_FALSE(answer) << row.message;
        EXPECT_EQ(answer.error(), row.message);
    }
    // Never ending: it stopped looking just past the limit, at 1.5 s a poll.
    const auto& last = tasks_.created();
    EXPECT_EQ(tasks_.polls_of("describe-" + std::to_string(last.size())), 121U);

    tasks_.refuse_next_creation(400);
    const Answer refused = watch_once(WatchSpec{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("the watcher was not asked: ", 0), 0U) << refused.error();

    // The server's error body, of any size, reaches the model cut short.
    tasks_.refuse_next_creation(400, std::string(300000, 'x'));
    const Answer long_refusal = watch_once(WatchSpec{});
    ASSERT_FALSE(long_refusal);
    EXPECT_EQ(long_refusal.error().rfind("the watcher was not asked: ", 0), 0U) << long_refusal.error().substr(0, 200);
    EXPECT_LE(long_refusal.error().size(), std::string("the watcher was not asked: ").size() + 2000U);
}

TEST_F(WatchServer, FailedPollsAreLoggedAndTheWaitGoesOn) {
    tasks_.script({test::poll_error(), test::poll_error(), test::completed_watch({{"viewed", "ok"}})});
    log::Capture logged;
    const Answer answer = watch_once(WatchSpec{});
    ASSERT_TRUE(answer) << answer.error();
    int poll_failures = 0;
    for (const auto& record : logged.records()) {
        if (record.message.rfind("task describe-1 poll failed, polling on: ", 0) == 0) ++poll_failures;
    }
    EXPECT_EQ(poll_failures, 2);
}

TEST_F(WatchServer, AReferenceWaitsLongerAndBothFilesGo) {
    tasks_.script({});
    const fs::path reference = proxy_file("the reference");
    const Answer answer = watch_once(WatchSpec{}, reference);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the watcher did not answer within 570 s");
    EXPECT_NE(tasks_.created()[0]["params"]["watch"]["reference_url"], "");
    EXPECT_TRUE(fs::is_empty(*watch_dir()));

    // Signed out: both uploads fail, the window's failure is the one told.
    client_->set_access_token("signed-out");
    const Answer unsent = watch_once(WatchSpec{}, proxy_file("again"));
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().rfind("the window was not uploaded: ", 0), 0U) << unsent.error();
    EXPECT_TRUE(fs::is_empty(*watch_dir()));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::watch_tool
