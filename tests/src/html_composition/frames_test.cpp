// Frame renders of graphic documents: the retry rule and the error texts
// the compiler shows.

#include "html_composition/frames.hpp"

#include <gtest/gtest.h>

namespace tavik::html_composition_frames {
namespace {

TEST(FrameRenderError, Texts) {
    EXPECT_EQ(FrameRenderError::not_running().message(), "the HTML engine is not running");
    EXPECT_EQ(FrameRenderError::timed_out(250).message(), "HTML frame paint timed out after 250 ms");
    EXPECT_EQ(FrameRenderError::failed("page crashed").message(), "page crashed");
}

TEST(RenderPlacedResult, WithoutRendererTheEngineIsNotRunning) {
    install_renderer(nullptr);
    auto frame = render_placed_result("/g/a.html", std::nullopt, 0.0);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().is<frame_render_error::EngineNotRunning>());
    invalidate("/g/a.html");  // nothing installed: no effect, no crash
}

// Scripted outcomes, one per attempt.
struct Script {
    std::vector<FrameResult> outcomes;
    std::uint32_t calls = 0;
    FrameResult next() { return outcomes.at(calls++); }
};

FrameResult ok() { return HtmlFrame{{1, 2, 3, 4}, 1, 1}; }
FrameResult timeout() { return std::unexpected(FrameRenderError::timed_out(100)); }

TEST(RenderWithRetry, RetriesOnlyTimeOutsUpToTheLimit) {
    const struct {
        std::uint32_t attempts;
        std::vector<FrameResult> outcomes;
        bool frame;
        std::uint32_t calls;
    } cases[] = {
        {3, {timeout(), ok()}, true, 2},
        {3, {timeout(), timeout(), timeout()}, false, 3},
        {3, {std::unexpected(FrameRenderError::failed("boom"))}, false, 1},  // not retried
        {0, {timeout()}, false, 1},  // at least one attempt
        {1, {ok()}, true, 1},
    };
    for (const auto& c : cases) {
        Script script{c.outcomes};
        auto result = render_with_retry(c.attempts, [&] { return script.next(); }, [] { return false; });
        EXPECT_EQ(bool(result), c.frame);
        EXPECT_EQ(script.calls, c.calls);
        if (!result) {
            EXPECT_FALSE(result.error().cancelled);
            EXPECT_EQ(result.error().attempts, c.calls);
        }
    }
}

TEST(RenderWithRetry, CancelIsAskedBeforeEveryAttempt) {
    Script script{{timeout(), ok()}};
    int asked = 0;
    auto result = render_with_retry(3, [&] { return script.next(); }, [&] { return ++asked == 2; });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_EQ(script.calls, 1u);  // the retry never ran
}

}  // namespace
}  // namespace tavik::html_composition_frames
