#include "tavik-html-engine/state.hpp"

#include <gtest/gtest.h>

#include "tavik-html-engine/paint.hpp"

namespace tavik::html_engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CompositionState, RequestIdsRunFromOneTo24BitsAndWrap) {
    State state;
    EXPECT_EQ(state.next_request_id(), 1u);
    EXPECT_EQ(state.next_request_id(), 2u);
    state.counter = 16'777'214;
    EXPECT_EQ(state.next_request_id(), 16'777'215u);
    EXPECT_EQ(state.next_request_id(), 1u);  // never 0
}

// Each step: a frame request of the given time-out that the page never
// answered (or, with `answered`, one that it answered).
struct Step {
    milliseconds timeout;
    bool answered = false;
    bool readiness = false;  // the page said the request waits on its readiness
    bool hung_after = false;
};

TEST(CompositionState, HangRuleSumsTimeOuts) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::optional<std::string> failure;
    };
    const milliseconds t2500(2500);
    const std::vector<Case> cases = {
        {"four silent 2.5 s requests close the page at 10 s",
         {{t2500}, {t2500}, {t2500}, {t2500, false, false, true}},
         std::nullopt},
        {"a painted frame between them resets the total",
         {{t2500}, {t2500}, {t2500}, {milliseconds(1), true}, {t2500}, {t2500}, {t2500}},
         std::nullopt},
        {"9.999 s is not 10 s: whole seconds are compared",
         {{milliseconds(9999)}, {milliseconds(1), false, false, true}},
         std::nullopt},
        {"readiness waits close the page only at 60 s",
         {{seconds(30), false, true}, {milliseconds(29999), false, true}, {milliseconds(1), false, true, true}},
         "window.__tavikReady did not settle in 60 s of frame requests"},
        {"readiness time does not count towards the silent total",
         {{seconds(9), false, true}, {seconds(9), false, true}, {seconds(9)}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state.failure = "an earlier failure";
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::uint32_t id = state.next_request_id();
            if (step.answered) {
                // What a painted frame does to the totals.
                state.unanswered_time = {};
                state.readiness_time = {};
                continue;
            }
            state.readiness_wait = step.readiness;
            state.readiness_id = step.readiness ? id : 0;
            const bool hung = state.unanswered(id, step.timeout);
            EXPECT_EQ(hung, step.hung_after) << "step " << i;
            EXPECT_EQ(state.hung, step.hung_after) << "step " << i;
            EXPECT_EQ(state.closed, step.hung_after) << "step " << i;
            if (hung) {
                EXPECT_EQ(state.failure, c.failure);
                break;
            }
        }
    }
}

TEST(CompositionState, ReadinessOfAnotherRequestCountsAsSilence) {
    State state;
    state.readiness_wait = true;
    state.readiness_id = 3;
    EXPECT_FALSE(state.unanswered(4, seconds(9)));
    EXPECT_EQ(state.unanswered_time, seconds(9));
    EXPECT_EQ(state.readiness_time, seconds(0));
}

TEST(EngineErrors, DisplayAndDebugTexts) {
    struct Case {
        EngineError error;
        std::string_view display;
        std::string_view debug;
    };
    const Case cases[] = {
        {EngineError::unsupported(), "the HTML engine is not available on this platform", "Unsupported"},
        {EngineError::not_initialized(), "the HTML engine is not initialized", "NotInitialized"},
        {EngineError::initialize_failed(-1), "CEF initialize failed (-1)", "InitializeFailed(-1)"},
        {EngineError::create_browser_failed(), "could not create the offscreen browser", "CreateBrowserFailed"},
        {EngineError::load_timed_out(), "the composition did not finish loading in time", "LoadTimedOut"},
        {EngineError::frame_timed_out(), "the requested frame was not painted in time", "FrameTimedOut"},
        {EngineError::closed(), "the composition was closed", "Closed"},
        {EngineError::page_failed("Error: \"boom\""), "the page cannot draw: Error: \"boom\"",
         "PageFailed(\"Error: \\\"boom\\\"\")"},
        {EngineError::main_thread(), "the HTML engine cannot be waited on from the main thread", "MainThread"},
        {EngineError::print_failed(), "the page could not be printed to PDF", "PrintFailed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

}  // namespace
}  // namespace tavik::html_engine
