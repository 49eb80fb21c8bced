// The `metal_scrub` command: the request values it derives, its scrub cycle
// line, and calls through the dispatcher over a real window and Program
// scheduler with counting path services, including fifty concurrent
// requests across edits and proxy toggles.

#include "commands/metal_preview/program/router.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "preview/monitors/compare/compare_scrub.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/program_priority.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/metal_preview/program/scrub_window_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::metal_preview::program::router {
namespace {

using nlohmann::json;
using testing::ScrubWindow;

struct DeriveCase {
    const char* name;
    MetalScrubArgs args;
    DerivedScrub expected;
};

DerivedScrub derived(bool settled, bool effects, std::optional<float> split = std::nullopt) {
    DerivedScrub d;
    d.settled = settled;
    d.preview_effects = effects;
    d.compare_split = split;
    return d;
}

TEST(MetalScrubDerive, RequestValuesFromTheArguments) {
    const float nan = std::nanf("");
    std::vector<DeriveCase> cases = {
        {"nothing: settled with effects", {}, derived(true, true)},
        {"realtime", {.render_intent = "realtime"}, derived(false, true)},
        {"any other intent settles", {.render_intent = "Realtime"}, derived(true, true)},
        {"effects off", {.preview_effects_enabled = false}, derived(true, false)},
        {"split 0.5 compares", {.compare_split = 0.5F}, derived(true, true, 0.5F)},
        {"split 1 shows effects off", {.compare_split = 1.0F}, derived(true, false)},
        {"split above 1 clamps to 1", {.compare_split = 4.0F}, derived(true, false)},
        {"split 0 keeps effects on", {.compare_split = 0.0F}, derived(true, true)},
        {"NaN split is ignored", {.compare_split = nan}, derived(true, true)},
        {"split with effects off: no compare", {.preview_effects_enabled = false, .compare_split = 0.5F},
         derived(true, false)},
    };
    {
        DerivedScrub d = derived(true, false);
        d.pregrade = true;
        d.composite = true;
        cases.push_back({"pre-grade wins over the split", {.compare_split = 0.5F, .pre_grade = true}, d});
    }
    {
        DerivedScrub d = derived(false, true);
        d.motion = true;
        d.motion_divisor = 3;
        cases.push_back(
            {"realtime motion at 0.3", {.render_intent = "realtime", .motion_proxy = true, .preview_scale = 0.3}, d});
    }
    {
        DerivedScrub d = derived(true, true);
        d.motion_divisor = 3;  // a settled request is never motion
        cases.push_back({"settled motion", {.motion_proxy = true, .preview_scale = 0.3}, d});
    }
    {
        DerivedScrub d = derived(true, true);
        d.composite = true;
        cases.push_back({"forced composite", {.force_composite = true}, d});
    }
    {
        DerivedScrub d = derived(true, true);
        d.dispatch_stamp = preview::DispatchStamp{4, 9};
        cases.push_back({"both dispatch numbers", {.dispatch_page = 4, .dispatch_seq = 9}, d});
    }
    cases.push_back({"only the page: no stamp", {.dispatch_page = 4}, derived(true, true)});
    cases.push_back({"only the seq: no stamp", {.dispatch_seq = 9}, derived(true, true)});
    for (const auto& c : cases) EXPECT_EQ(derive_scrub(c.args), c.expected) << c.name;
}

TEST(MetalScrubDerive, MotionDivisorFromThePreviewScale) {
    struct Case {
        std::optional<double> scale;
        int divisor;
    };
    for (const Case& c : {Case{std::nullopt, 1}, Case{0.3, 3}, Case{0.05, 8}, Case{1.5, 1}, Case{1.0, 1},
                          Case{0.0, 1}, Case{-0.5, 1}, Case{std::nan(""), 1}, Case{0.4, 3} /* 2.5 rounds up */,
                          Case{0.5, 2}, Case{0.9, 1}}) {
        EXPECT_EQ(motion_divisor_for(c.scale), c.divisor) << (c.scale ? *c.scale : -99);
    }
}

TEST(MetalScrubCycle, LineFormat) {
    EXPECT_EQ(scrub_cycle_line(1.234, true, false, 12.345, std::nullopt),
              "scrub_ipc t=1.23 settled=true painted=false total_ms=12.3 gap_ms=-");
    EXPECT_EQ(scrub_cycle_line(0, false, true, 3, 4.25), "scrub_ipc t=0.00 settled=false painted=true total_ms=3.0 gap_ms=4.2");
}

struct Dispatch {
    explicit Dispatch(ScrubWindow& w) : window(w) { EXPECT_TRUE(register_commands(dispatcher)); }
    std::shared_ptr<ipc::testing::Recorder> start(json args) {
        auto recorder = std::make_shared<ipc::testing::Recorder>();
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("metal_scrub", std::move(args), "main", &window.app,
                                                              *recorder)));
        return recorder;
    }
    std::string call(json args) { return ipc::testing::show(start(std::move(args))->wait()); }

    ScrubWindow& window;
    ipc::CommandDispatcher dispatcher;
};

TEST(MetalScrubCommand, PaintsThroughTheDispatcher) {
    ScrubWindow w;
    w.app.managed().manage(w.counting_services());
    Dispatch d(w);
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}, {"timeSecs", 0.5}}), R"(json:{"painted":true})");
    // The view the scopes read, and the picture event after the frame.
    EXPECT_EQ(mlt_frame::presented::program_view(), (mlt_frame::presented::ProgramView{std::nullopt, true, false}));
    // A missing time is refused before the command runs.
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}}).rfind("error:", 0), 0U);
    // Path errors come back as the application error.
    const std::string bad = d.call({{"sequenceId", "nope"}, {"timeSecs", 0.5}});
    EXPECT_NE(bad.find("PlaybackError"), std::string::npos) << bad;
    EXPECT_NE(bad.find("invalid sequence_id"), std::string::npos) << bad;
}

// A realtime frame keeps the real-time priority; any settled one releases
// it after the frame, painted or not.
TEST(MetalScrubCommand, SettledFramesReleaseTheRealtimePriority) {
    ScrubWindow w;
    w.app.managed().manage(w.counting_services());
    Dispatch d(w);
    struct Case {
        json extra;
        bool released;
    };
    for (const Case& c : {Case{{{"renderIntent", "realtime"}}, false}, Case{json::object(), true},
                          Case{{{"renderIntent", "settled"}}, true},
                          Case{{{"timeSecs", -1.0}}, true} /* an error, not painted */}) {
        program_priority::set_program_realtime_active(true);
        json args = {{"sequenceId", w.sequence_id()}, {"timeSecs", 0.5}};
        args.update(c.extra);
        (void)d.call(args);
        EXPECT_EQ(program_priority::PROGRAM_REALTIME_ACTIVE.load(), !c.released) << c.extra.dump();
    }
    program_priority::set_program_realtime_active(false);
}

// Fifty requests at once while the sequence is edited and the proxy mode
// toggled: only requests that were current when painted reach the monitor,
// every "painted" answer is one paint, and the last request shows.
TEST(MetalScrubCommand, ConcurrentRequestsPaintOnlyCurrentOnes) {
    ScrubWindow w;
    // Renders take longer than the requests take to arrive, so most of them
    // are superseded while they render.
    w.render_delay = std::chrono::milliseconds(20);
    w.app.managed().manage(w.counting_services());
    Dispatch d(w);

    std::mt19937 random(7);
    std::vector<std::shared_ptr<ipc::testing::Recorder>> calls;
    for (int i = 0; i < 50; ++i) {
        const double t = 0.02 * (i % 40);
        json args = {{"sequenceId", w.sequence_id()}, {"timeSecs", t}, {"dispatchPage", 1}, {"dispatchSeq", i + 1}};
        if (i % 3 == 1) args["renderIntent"] = "realtime";
        calls.push_back(d.start(std::move(args)));
        if (i % 7 == 3) w.app_state->bump_sequence_version();
        if (i % 11 == 5) w.toggle_proxy_mode();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
    int painted_answers = 0;
    for (const auto& call : calls) {
        const std::string answer = ipc::testing::show(call->wait());
        if (answer == R"(json:{"painted":true})") {
            ++painted_answers;
        } else {
            EXPECT_EQ(answer, R"(json:{"painted":false})");
        }
    }
    EXPECT_EQ(w.counters.stale_paints.load(), 0);
    EXPECT_EQ(w.counters.paints.load(), painted_answers);
    EXPECT_LT(painted_answers, 50);  // the edits and newer requests superseded some

    // A request after everything settled paints, and its time is the last shown.
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}, {"timeSecs", 0.9}, {"dispatchPage", 1}, {"dispatchSeq", 51}}),
              R"(json:{"painted":true})");
    {
        std::lock_guard lock(w.counters.mutex);
        EXPECT_EQ(w.counters.painted_times.back(), 0.9);
    }
    // An older sequence number from the same page is refused.
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}, {"timeSecs", 0.1}, {"dispatchPage", 1}, {"dispatchSeq", 20}}),
              R"(json:{"painted":false})");
}

// A split strictly inside (0, 1) goes to the compare view and skips the path.
TEST(MetalScrubCommand, CompareSplitGoesToTheCompareView) {
    ScrubWindow w;
    w.app.managed().manage(w.counting_services());
    auto compare = std::make_shared<compare::CompareServices>();
    std::atomic<int> compare_renders{0};
    compare->render_frames = [&](platform::AppHandle*, utils::Uuid, double, std::uint64_t revision,
                                 std::shared_ptr<std::atomic<bool>>,
                                 bool try_only) -> runtime::Task<Result<std::optional<compare::CompareFrames>>> {
        ++compare_renders;
        EXPECT_FALSE(try_only);
        compare::CompareFrames frames{testing::grey_frame(64, 36), testing::grey_frame(64, 36), revision, 0, false};
        co_return std::optional<compare::CompareFrames>(std::move(frames));
    };
    compare->paint_black = [](preview::MetalPreviewState&, std::uint64_t, std::uint64_t) -> Result<bool> {
        return true;
    };
    w.app.managed().manage(compare);
    Dispatch d(w);
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}, {"timeSecs", 0.5}, {"compareSplit", 0.5}}),
              R"(json:{"painted":true})");
    EXPECT_EQ(compare_renders.load(), 1);
    EXPECT_EQ(w.counters.renders.load(), 0);
    EXPECT_EQ(mlt_frame::presented::program_view().compare_split, std::optional<float>(0.5F));

    // Split 1: the plain frame with effects off, through the path.
    EXPECT_EQ(d.call({{"sequenceId", w.sequence_id()}, {"timeSecs", 0.5}, {"compareSplit", 1.0}}),
              R"(json:{"painted":true})");
    EXPECT_EQ(compare_renders.load(), 1);
    EXPECT_EQ(w.counters.renders.load(), 1);
    EXPECT_EQ(mlt_frame::presented::program_view(), (mlt_frame::presented::ProgramView{std::nullopt, false, false}));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::router
