// Frame renders of graphic documents: the retry rule and the error texts
// the compiler shows.

#include "html_composition/frames.hpp"

#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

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

TEST(RenderWithRetry, EachRetryOfATimeOutIsLogged) {
    log::Capture capture;
    Script script{{timeout(), timeout(), timeout()}};
    auto result = render_with_retry(3, [&] { return script.next(); }, [] { return false; });
    ASSERT_FALSE(result);
    const auto warnings = capture.with_message("HTML frame paint timed out; retrying the same frame");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].field("attempts"), "1");
    EXPECT_EQ(warnings[1].field("attempts"), "2");
    EXPECT_EQ(result.error().message(), "HTML frame paint timed out after 100 ms");
    EXPECT_EQ((RetryFailure{true, std::nullopt, 0}).message(), "HTML frame rendering was cancelled");
}

TEST(RequiredFrame, TwoTimeOutsNameTheTimeAndTheError) {
    const struct {
        double time;
        std::string text;
    } cases[] = {{2.0, "2"}, {1.5, "1.5"}, {0.1, "0.1"}};
    for (const auto& c : cases) {
        log::Capture capture;
        std::uint32_t calls = 0;
        auto frame = required_frame(c.time, [&]() -> FrameResult {
            ++calls;
            return std::unexpected(FrameRenderError::timed_out(2000));
        });
        ASSERT_FALSE(frame);
        EXPECT_EQ(calls, 2u);
        EXPECT_EQ(frame.error(), "the HTML engine could not render a frame at composition time " + c.text +
                                     " s: HTML frame paint timed out after 2000 ms");
        const auto warnings = capture.with_message("required HTML frame failed");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].field("time_secs"), c.text);
    }
    Script script{{timeout(), ok()}};
    EXPECT_TRUE(required_frame(1, [&] { return script.next(); }));
}

TEST(FrameHooks, EmptySlotsBehaveAsAStoppedEngine) {
    install_renderer(nullptr);
    set_sized_renderer(nullptr);
    set_auditor(nullptr);
    set_inspector(nullptr);
    set_evaluator(nullptr);
    set_printer(nullptr);
    EXPECT_EQ(render_placed_result("/g/a.html", std::nullopt, 0).error(), FrameRenderError::not_running());
    EXPECT_FALSE(render("/g/a.html", 0));
    EXPECT_EQ(render_sized_result("/g/a.html", std::nullopt, 0, 10, 10).error(), FrameRenderError::not_running());
    EXPECT_FALSE(audit("/g/a.html", 0));
    EXPECT_EQ(inspect("/g/a.html", 0, Inspection::Elements).error(), FrameRenderError::not_running());
    EXPECT_FALSE(evaluate("/g/a.html", "1"));
    EXPECT_EQ(print_pdf("/g/a.html", "/g", "/g/a.pdf").error(), FrameRenderError::not_running());
}

TEST(FrameHooks, CallsReachTheInstalledFunctionsAndASetterDoesNotWaitForARender) {
    std::vector<std::string> seen;
    std::mutex seen_lock;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    set_renderer(std::make_shared<const RendererHook>(
        [&, released](const std::filesystem::path& p, const std::optional<std::string>& state, double t) -> FrameResult {
            entered.set_value();
            released.wait();
            std::lock_guard lock(seen_lock);
            seen.push_back(p.string() + " " + state.value_or("-") + " " + std::to_string(int(t)));
            return HtmlFrame{{0, 0, 0, 0}, 1, 1};
        }));
    auto slow = std::async(std::launch::async, [] { return render_placed_result("/g/a.html", "{}", 3); });
    entered.get_future().wait();
    // The slot is free while the render runs: replacing it does not block.
    set_renderer(nullptr);
    EXPECT_EQ(render_placed_result("/g/a.html", std::nullopt, 0).error(), FrameRenderError::not_running());
    release.set_value();
    EXPECT_TRUE(slow.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"/g/a.html {} 3"}));

    set_inspector(std::make_shared<const InspectorHook>(
        [](const std::filesystem::path&, double, Inspection kind) -> std::expected<std::string, FrameRenderError> {
            return kind == Inspection::Elements ? "[]" : "\"text\"";
        }));
    EXPECT_EQ(inspect("/g/a.html", 0, Inspection::ReadableText), "\"text\"");
    set_inspector(nullptr);
}

// A composition file of 64 × 36 the fitted render probes.
struct FittedFixture {
    test::ScratchDir dir{"frames-fit"};
    std::filesystem::path path = dir.path() / "g.html";
    std::vector<std::string> sized;
    std::vector<std::string> placed;
    FittedFixture() {
        std::ofstream(path) << R"(<html><body><div data-composition-id="g" data-width="64" data-height="36" )"
                               R"(data-duration="2" data-fps="30"></div></body></html>)";
        set_renderer(std::make_shared<const RendererHook>(
            [this](const std::filesystem::path&, const std::optional<std::string>& state, double) -> FrameResult {
                placed.push_back(state.value_or("-"));
                return HtmlFrame{std::vector<std::uint8_t>(64 * 36 * 4), 64, 36};
            }));
        set_sized_renderer(std::make_shared<const SizedRendererHook>(
            [this](const std::filesystem::path&, const std::optional<std::string>& state, double, std::uint32_t w,
                   std::uint32_t h) -> FrameResult {
                sized.push_back(state.value_or("-"));
                return HtmlFrame{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
            }));
    }
    ~FittedFixture() {
        set_renderer(nullptr);
        set_sized_renderer(nullptr);
    }
};

TEST(RenderFittedResult, OwnSizePassesTheStateThroughOtherSizesAddTheFit) {
    FittedFixture f;
    // At the composition's own size the state is not even read.
    EXPECT_TRUE(render_fitted_result(f.path, "not json", 0, 64, 36));
    EXPECT_EQ(f.placed, (std::vector<std::string>{"not json"}));
    const struct {
        std::optional<std::string> state;
        std::string sent;
    } good[] = {
        {std::nullopt, R"({"compositionFit":{"sourceHeight":36,"sourceWidth":64,"targetHeight":100,"targetWidth":50}})"},
        {R"({"z":1,"compositionFit":5,"a":{"y":2,"b":1}})",
         R"({"a":{"b":1,"y":2},"compositionFit":{"sourceHeight":36,"sourceWidth":64,"targetHeight":100,"targetWidth":50},"z":1})"},
    };
    for (const auto& c : good) {
        auto frame = render_fitted_result(f.path, c.state, 0, 50, 100);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 50u);
        EXPECT_EQ(f.sized.back(), c.sent);
    }
    const struct {
        std::optional<std::string> state;
        std::string error;
    } bad[] = {
        {"[]", "HTML placement state must be an object"},
        {"{", "HTML placement state: "},
    };
    for (const auto& c : bad) {
        auto frame = render_fitted_result(f.path, c.state, 0, 50, 100);
        ASSERT_FALSE(frame);
        EXPECT_TRUE(frame.error().message().starts_with(c.error)) << frame.error().message();
    }
    auto missing = render_fitted_result(f.dir.path() / "none.html", std::nullopt, 0, 50, 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "HTML layer document cannot be read");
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
