// A page's frame requests, warms and work cycles over a composition whose
// timing the tests choose, and the page's worker thread.
#include "html_engine/page.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "html_engine/page_twins.hpp"
#include "html_engine/worker_diag.hpp"
#include "preview/program_overlay.hpp"

namespace tavik::html_engine_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the fake composition did and how it answers; the test keeps it
// while the page owns the composition.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> renders;  // times of the finished renders
    std::vector<std::string> preludes;
    std::chrono::milliseconds delay{0};
    bool fail = false;
    bool hold = false;       // renders wait while set
    bool in_render = false;  // a render is waiting on `hold`
    double scale = 1;
    std::optional<std::string> answer = "true";
    // What a twin opened from this composition runs on; none opens without.
    std::shared_ptr<Script> twin;
    bool open_hold = false;  // twins wait to open while set
    int opening = 0;         // twins opening now

    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, pred);
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::size_t render_count() {
        std::lock_guard lock(mutex);
        return renders.size();
    }
};

class FakeComposition final : public PageComposition {
public:
    explicit FakeComposition(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<html_engine::Frame, html_engine::EngineError> frame_at_with(std::string_view prelude, double time,
                                                                             Duration) override {
        double scale = 1;
        {
            std::unique_lock lock(script_->mutex);
            script_->preludes.emplace_back(prelude);
            script_->in_render = true;
            script_->changed.notify_all();
            script_->changed.wait(lock, [&] { return !script_->hold; });
            script_->in_render = false;
            scale = script_->scale;
        }
        std::this_thread::sleep_for(script_->delay);
        std::lock_guard lock(script_->mutex);
        script_->renders.push_back(time);
        script_->changed.notify_all();
        if (script_->fail) return std::unexpected(html_engine::EngineError::page_failed("boom"));
        const auto side = static_cast<std::uint32_t>(8 * scale);
        return html_engine::Frame{std::vector<std::uint8_t>(std::size_t(side) * side * 4), time, side, side};
    }
    std::expected<std::string, html_engine::EngineError> audit_at(double, Duration) override {
        return std::unexpected(html_engine::EngineError::closed());
    }
    std::expected<std::string, html_engine::EngineError> evaluate(std::string_view, Duration) override {
        std::lock_guard lock(script_->mutex);
        if (!script_->answer) return std::unexpected(html_engine::EngineError::closed());
        return *script_->answer;
    }
    double set_scale(double scale) override {
        std::lock_guard lock(script_->mutex);
        return std::exchange(script_->scale, scale);
    }
    double scale() const override {
        std::lock_guard lock(script_->mutex);
        return script_->scale;
    }
    bool is_hung() const override { return false; }
    bool is_closed() const override { return false; }
    std::optional<std::string> failure() const override { return std::nullopt; }
    std::uintptr_t identity() const override { return 7; }
    std::unique_ptr<PageComposition> open_twin() override {
        std::unique_lock lock(script_->mutex);
        if (!script_->twin) return nullptr;
        ++script_->opening;
        script_->changed.notify_all();
        script_->changed.wait(lock, [&] { return !script_->open_hold; });
        --script_->opening;
        return std::make_unique<FakeComposition>(script_->twin);
    }

private:
    std::shared_ptr<Script> script_;
};

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<Page> page =
        Page::make(std::make_unique<FakeComposition>(script), 8, 8, PageOptions{.ahead = {}, .oneshot = false});

    bool ready_holds(double time, const StateText& state = nullptr) {
        const FrameKey key = FrameKey::at(time, state);
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(page->state_mutex);
                for (const auto& [k, f] : page->state.ahead.ready) {
                    if (k == key) return true;
                }
            }
            std::unique_lock lock(script->mutex);
            script->changed.wait_for(lock, 10ms);
        }
        return false;
    }
    bool idle() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(page->state_mutex);
                if (!page->state.working) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(Pages, AFrameRenderedAheadAnswersWithoutRendering) {
    Fixture f;
    warm(*f.page, 1.0, nullptr, std::nullopt);
    ASSERT_TRUE(f.ready_holds(1.0));
    ASSERT_TRUE(f.idle());
    const FramePtr answer = frame(*f.page, nullptr, 1.0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->time, 1.0);
    EXPECT_EQ(f.script->render_count(), 1u);
}

TEST(Pages, RequestsOneFrameApartRenderThePlanAhead) {
    Fixture f;
    const double step = 1.0 / 30;
    ASSERT_NE(frame(*f.page, nullptr, 1.0), nullptr);
    ASSERT_NE(frame(*f.page, nullptr, 1.0 + step), nullptr);
    {
        std::lock_guard lock(f.page->state_mutex);
        ASSERT_TRUE(f.page->state.ahead.plan);
        EXPECT_EQ(f.page->state.ahead.plan->depth, 12u);  // 256-byte frames
    }
    ASSERT_TRUE(f.ready_holds(1.0 + 3 * step));
    const std::size_t rendered = f.script->render_count();
    // The next frames of playback are already there.
    for (int i = 2; i <= 3; ++i) {
        EXPECT_NE(frame(*f.page, nullptr, 1.0 + i * step), nullptr) << i;
    }
    ASSERT_TRUE(f.idle());
    std::lock_guard lock(f.script->mutex);
    ASSERT_GE(rendered, 4u);
    EXPECT_NEAR(f.script->renders[2], 1.0 + 2 * step, 1e-9);
    EXPECT_NEAR(f.script->renders[3], 1.0 + 3 * step, 1e-9);
}

TEST(Pages, AFailingRenderAnswersNoneAtOnce) {
    Fixture f;
    f.script->fail = true;
    const auto start = Clock::now();
    EXPECT_EQ(frame(*f.page, nullptr, 2.0), nullptr);
    EXPECT_LT(elapsed_ms(start), 200);
    std::lock_guard lock(f.page->state_mutex);
    EXPECT_TRUE(f.page->state.ahead.asked.empty());
}

TEST(Pages, AScaleChangeDuringARenderDiscardsIt) {
    Fixture f;
    f.script->hold = true;
    warm(*f.page, 1.0, nullptr, std::nullopt);
    ASSERT_TRUE(f.script->wait_for([&] { return f.script->in_render; }));
    EXPECT_EQ(set_scale(*f.page, 0.5), 1.0);
    f.script->release();
    // The render at the old scale is dropped and the frame rendered anew.
    ASSERT_TRUE(f.ready_holds(1.0));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.script->render_count(), 2u);
    const FramePtr answer = frame(*f.page, nullptr, 1.0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->width, 4u);
    // The same scale again changes nothing.
    warm(*f.page, 2.0, nullptr, std::nullopt);
    ASSERT_TRUE(f.ready_holds(2.0));
    EXPECT_EQ(set_scale(*f.page, 0.5), 0.5);
    EXPECT_TRUE(f.ready_holds(2.0));
}

TEST(Pages, AnEditDropsTheReadyFramesWhateverThePageAnswers) {
    struct Case {
        std::optional<std::string> answer;
        bool taken;
    };
    const Case cases[] = {{" true\n", true}, {"false", false}, {"\"true\"", false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        Fixture f;
        f.script->answer = c.answer;
        warm(*f.page, 1.0, nullptr, 0.04);
        ASSERT_TRUE(f.ready_holds(1.0));
        ASSERT_TRUE(f.idle());
        EXPECT_EQ(take_edit(*f.page, "window.edit()"), c.taken) << c.answer.value_or("(error)");
        std::lock_guard lock(f.page->state_mutex);
        EXPECT_TRUE(f.page->state.ahead.ready.empty());
        EXPECT_EQ(f.page->state.ahead.frame_bytes, 0u);
        EXPECT_EQ(f.page->state.epoch, 1u);
        ASSERT_TRUE(f.page->state.ahead.plan);
        EXPECT_EQ(f.page->state.ahead.plan->depth, 2u);
    }
}

TEST(Pages, TheStateTextReachesThePageInThePrelude) {
    EXPECT_EQ(render_prelude(nullptr), "window.__tavikState=null;");
    Fixture f;
    const StateText state = std::make_shared<const std::string>(R"({"x":1})");
    ASSERT_NE(frame(*f.page, nullptr, 0.5), nullptr);
    ASSERT_NE(frame(*f.page, state, 3.0), nullptr);
    std::lock_guard lock(f.script->mutex);
    ASSERT_GE(f.script->preludes.size(), 2u);
    EXPECT_EQ(f.script->preludes[0], "window.__tavikState=null;");
    EXPECT_EQ(f.script->preludes[1], R"(window.__tavikState={"x":1};)");
}

TEST(Pages, TheFrameWaitEndsAfterAQuarterSecond) {
    struct Case {
        std::chrono::milliseconds render;
        bool answered;
    };
    for (const Case c : {Case{400ms, false}, Case{60ms, true}}) {
        Fixture f;
        f.script->delay = c.render;
        const auto start = Clock::now();
        const FramePtr answer = frame(*f.page, nullptr, 1.0);
        const double waited = elapsed_ms(start);
        EXPECT_EQ(answer != nullptr, c.answered) << c.render.count();
        if (!c.answered) {
            EXPECT_GE(waited, 249);
            std::lock_guard lock(f.page->state_mutex);
            EXPECT_TRUE(f.page->state.ahead.asked.empty());
        }
        ASSERT_TRUE(f.idle());
    }
}

TEST(Pages, PlaybackStartWaitsForTheFirstFrames) {
    Fixture f;
    const StateText state = std::make_shared<const std::string>("{}");
    EXPECT_TRUE(prepare_start(*f.page, {.state = state, .start = 0.5, .step = 1.0 / 30, .deadline = Clock::now() + 2s}));
    EXPECT_TRUE(f.ready_holds(0.5, state));
    Fixture slow;
    slow.script->hold = true;
    EXPECT_FALSE(prepare_start(*slow.page, {.start = 0.5, .step = 1.0 / 30, .deadline = Clock::now() + 20ms}));
    slow.script->release();
    ASSERT_TRUE(slow.idle());
}

TEST(Pages, EveryWorkerRenderIsAPaintEvent) {
    html_engine::WorkerDiagRecorder recorder;
    html_engine::install_worker_diag_recorder(&recorder);
    auto script = std::make_shared<Script>();
    auto page = Page::make(std::make_unique<FakeComposition>(script), 8, 8,
                           PageOptions{.ahead = {}, .oneshot = true, .paint_events = true});
    ASSERT_NE(frame(*page, nullptr, 1.0), nullptr);
    warm(*page, 2.0, nullptr, std::nullopt);
    ASSERT_TRUE(script->wait_for([&] { return script->renders.size() == 2; }));
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(page->state_mutex);
            if (!page->state.working) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    html_engine::install_worker_diag_recorder(nullptr);
    const html_engine::WorkerDiagBatch batch = recorder.try_take_batch();
    ASSERT_EQ(batch.events.size(), 2u);
    struct Expected {
        double time;
        bool asked;
        bool warm;
        std::uint64_t ready;
    };
    const Expected expected[] = {{1.0, true, false, 0}, {2.0, false, true, 0}};
    for (std::size_t i = 0; i < 2; ++i) {
        const html_engine::WorkerEvent& e = batch.events[i];
        EXPECT_EQ(e.kind, "paint");
        EXPECT_EQ(e.page, reinterpret_cast<std::uintptr_t>(page.get()));
        EXPECT_EQ(e.time_secs, expected[i].time);
        EXPECT_EQ(e.paint.engine_page, 7u);
        EXPECT_EQ(e.paint.time_secs, expected[i].time);
        EXPECT_EQ(e.paint.width, 8u);
        EXPECT_EQ(e.paint.asked, expected[i].asked) << i;
        EXPECT_EQ(e.paint.warm, expected[i].warm) << i;
        EXPECT_EQ(e.paint.ready, expected[i].ready) << i;
        EXPECT_GE(e.paint.elapsed_ms, e.paint.render_ms);
    }
    // One-shot cycles used no worker thread.
    EXPECT_EQ(page->worker.signal(), nullptr);
}

TEST(PageWorkers, DestroyingThePageEndsItsSleepingWorker) {
    Fixture f;
    warm(*f.page, 1.0, nullptr, std::nullopt);
    ASSERT_TRUE(f.ready_holds(1.0));
    ASSERT_TRUE(f.idle());
    const std::shared_ptr<Signal> signal = f.page->worker.signal();
    ASSERT_NE(signal, nullptr);
    f.page.reset();
    std::unique_lock lock(signal->mutex);
    EXPECT_TRUE(signal->ended_changed.wait_for(lock, 5s, [&] { return signal->ended; }));
}

TEST(PageWorkers, WakesDuringAJobGiveOneMoreRun) {
    for (const int wakes : {1, 3}) {
        Fixture f;
        std::mutex m;
        std::condition_variable cv;
        int runs = 0;
        bool gate = true;
        bool pending_in_second = true;
        std::shared_ptr<Signal> signal;
        const PageJob job = [&](Page&) {
            std::unique_lock lock(m);
            ++runs;
            if (runs == 2) {
                std::lock_guard signal_lock(signal->mutex);
                pending_in_second = signal->pending;
            }
            cv.notify_all();
            cv.wait(lock, [&] { return !gate || runs > 1; });
        };
        {
            std::unique_lock lock(m);
            f.page->worker.wake(f.page, job);
            signal = f.page->worker.signal();
            cv.wait(lock, [&] { return runs == 1; });
        }
        for (int i = 0; i < wakes; ++i) f.page->worker.wake(f.page, job);
        {
            std::unique_lock lock(m);
            gate = false;
            cv.notify_all();
            ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return runs == 2; })) << wakes;
        }
        // Nothing was left pending for a third run.
        EXPECT_FALSE(pending_in_second) << wakes;
        f.page.reset();
        std::unique_lock lock(signal->mutex);
        EXPECT_TRUE(signal->ended_changed.wait_for(lock, 5s, [&] { return signal->ended; }));
        std::lock_guard runs_lock(m);
        EXPECT_EQ(runs, 2) << wakes;
    }
}

TEST(PageTwins, HowManyKeepUpWithPlayback) {
    struct Case {
        int render_ms;
        double step;
        std::uint32_t most;
        std::uint32_t wanted;
    };
    const Case cases[] = {
        {20, 1.0 / 30, 2, 0},   // one composition keeps up
        {33, 1.0 / 30, 2, 0},   // just
        {44, 1.0 / 30, 2, 1},   // a 1080p lower third
        {70, 1.0 / 30, 2, 2},   // a full 1080p picture
        {115, 1.0 / 30, 2, 2},  // never more than allowed
        {44, -1.0 / 30, 2, 1},  // reverse playback
        {44, 1.0 / 30, 0, 0},   // twins off
        {44, 0.0, 2, 0},        // no step
    };
    for (const Case& c : cases) {
        EXPECT_EQ(twins_wanted(std::chrono::milliseconds(c.render_ms), c.step, c.most), c.wanted)
            << c.render_ms << " ms, step " << c.step;
    }
}

// A page whose renders take longer than a playback frame, over a
// composition that opens twins of its own delay. The page may open at most
// `most_twins`: a render measured on a loaded machine takes longer than its
// delay, and one past two frames would want a twin more than the case is
// about.
struct BehindFixture : Fixture {
    std::shared_ptr<Script> twin = std::make_shared<Script>();
    static constexpr double kStep = 1.0 / 30;

    explicit BehindFixture(std::chrono::milliseconds twin_idle_limit = 10s, html_page_ahead::Settings ahead = {},
                           std::uint32_t most_twins = 1) {
        page = Page::make(std::make_unique<FakeComposition>(script), 8, 8,
                          PageOptions{.ahead = ahead,
                                      .oneshot = false,
                                      .most_twins = most_twins,
                                      .twin_idle_limit = twin_idle_limit});
        script->delay = 60ms;
        twin->delay = 60ms;
        std::lock_guard lock(script->mutex);
        script->twin = twin;
    }
    // Asks frames first..last along playback; every one must be the frame of its time.
    void play(int first, int last) {
        for (int i = first; i <= last; ++i) {
            FramePtr answer;
            for (int attempt = 0; attempt < 8 && !answer; ++attempt) answer = frame(*page, nullptr, i * kStep);
            ASSERT_NE(answer, nullptr) << i;
            EXPECT_NEAR(answer->time, i * kStep, 1e-9) << i;
        }
    }
    std::size_t twins() {
        std::lock_guard lock(page->state_mutex);
        return page->state.twins.size();
    }
    bool twins_become(std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            if (twins() == count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // A twin that left the page may still finish the render it was on.
    bool wait_twin_idle() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(page->state_mutex);
                if (page->state.ahead.twins_in_flight.empty()) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

TEST(PageTwins, RendersBehindPlaybackShareTheFramesWithATwin) {
    BehindFixture f;
    f.play(0, 24);
    EXPECT_EQ(f.twins(), 1u);
    EXPECT_GT(f.twin->render_count(), 0u);
    // Each time was rendered once, by one composition or the other.
    ASSERT_TRUE(f.idle());
    std::vector<double> all;
    {
        std::lock_guard lock(f.script->mutex);
        all = f.script->renders;
    }
    {
        std::lock_guard lock(f.twin->mutex);
        all.insert(all.end(), f.twin->renders.begin(), f.twin->renders.end());
    }
    std::ranges::sort(all);
    EXPECT_EQ(std::ranges::adjacent_find(all), all.end());
}

TEST(PageTwins, AFailingTwinLeavesThePageAndItsFrameIsRenderedAnyway) {
    BehindFixture f;
    f.twin->fail = true;
    f.play(0, 12);
    EXPECT_GT(f.twin->render_count(), 0u);
    EXPECT_EQ(f.twins(), 0u);
    std::lock_guard lock(f.page->state_mutex);
    EXPECT_TRUE(f.page->state.no_twins);
}

TEST(PageTwins, AnEditRetiresTheTwinsForGood) {
    BehindFixture f;
    f.play(0, 12);
    ASSERT_EQ(f.twins(), 1u);
    EXPECT_TRUE(take_edit(*f.page, "edit()"));
    EXPECT_EQ(f.twins(), 0u);
    ASSERT_TRUE(f.wait_twin_idle());
    const std::size_t before = f.twin->render_count();
    f.play(13, 24);
    EXPECT_EQ(f.twins(), 0u);
    EXPECT_EQ(f.twin->render_count(), before);
}

TEST(PageTwins, AnIdleTwinClosesAndOpensAgainWhenThePageFallsBehind) {
    BehindFixture f(100ms);
    f.play(0, 12);
    ASSERT_EQ(f.twins(), 1u);
    ASSERT_TRUE(f.twins_become(0));
    const std::size_t before = f.twin->render_count();
    f.play(40, 52);
    EXPECT_EQ(f.twins(), 1u);
    EXPECT_GT(f.twin->render_count(), before);

    // One frame ahead: the twin opens while the page's own composition has
    // the only work, and still closes once idle.
    BehindFixture shallow(100ms, html_page_ahead::Settings{.ahead_frames = 1});
    shallow.play(0, 1);
    ASSERT_TRUE(shallow.twins_become(1));
    EXPECT_TRUE(shallow.twins_become(0));
}

TEST(PageTwins, TheTwinsAPageWantsOpenAtOnce) {
    BehindFixture f(10s, {}, 2);
    f.script->delay = 80ms;  // 2.4 frames a render: two twins
    {
        std::lock_guard lock(f.script->mutex);
        f.script->open_hold = true;
    }
    f.play(0, 1);
    EXPECT_TRUE(f.script->wait_for([&] { return f.script->opening == 2; }));
    {
        std::lock_guard lock(f.script->mutex);
        f.script->open_hold = false;
        f.script->changed.notify_all();
    }
    f.play(2, 8);
    EXPECT_TRUE(f.twins_become(2));
}

TEST(PageTwins, AScaleChangeReachesTheTwins) {
    BehindFixture f;
    f.play(0, 12);
    ASSERT_EQ(f.twins(), 1u);
    EXPECT_EQ(set_scale(*f.page, 2.0), 1.0);
    std::lock_guard lock(f.twin->mutex);
    EXPECT_EQ(f.twin->scale, 2.0);
}

}  // namespace
}  // namespace tavik::html_engine_host
