// The lookahead worker's thread: requests sent while it renders replace
// each other, dropping the handle ends the thread after the batch in
// progress, a thread that cannot start is an error, and the thread carries
// its name.

#include "preview/monitors/program/playback/cache/prefetch/lookahead_worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"
#include "render_ahead_fixture.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

using namespace std::chrono_literals;
using testing::Script;
using testing::ScriptedHost;

// The first render waits until the test opens the gate.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    bool first = true;
};

struct Worker {
    Worker() {
        script = std::make_shared<Script>();
        script->during_render = [this](std::uint32_t) {
            if (!gate.first) return;
            gate.first = false;
            gate.entered.set_value();
            gate.opened.wait();
        };
        auto planner = std::make_unique<RenderAheadPlanner>(
            testing::config_for({8192, 8192}), shared,
            std::make_unique<ScriptedHost>(script, [this] { ended.set_value(); }));
        auto started = LookaheadWorker::start(std::move(planner));
        EXPECT_TRUE(started.has_value());
        worker.emplace(std::move(*started));
    }
    // The frames whose disk lookahead ran, by their protected first key.
    std::vector<std::uint32_t> handled() {
        std::lock_guard lock(script->mutex);
        std::vector<std::uint32_t> out;
        for (const PlaybackFrameRequest& r : script->renders) out.push_back(r.frame);
        return out;
    }

    RenderPrefetchShared shared = testing::private_shared();
    std::shared_ptr<Script> script;
    Gate gate;
    std::promise<void> ended;
    std::optional<LookaheadWorker> worker;
};

TEST(LookaheadWorkerThread, RequestsSentDuringARenderReplaceEachOther) {
    Worker w;
    std::future<void> ended = w.ended.get_future();
    w.worker->send(testing::request_at(w.shared, 10));
    w.gate.entered.get_future().wait();
    for (std::uint32_t f : {100u, 200u}) {
        w.shared.requested_frame->store(f);
        w.worker->send(testing::request_at(w.shared, f));
    }
    w.gate.open.set_value();
    // The batch for 10 skips 11..13, which the playhead has passed; then
    // only the request for 200 runs.
    for (int i = 0; i < 500 && w.handled().size() < 5; ++i) std::this_thread::sleep_for(2ms);
    w.worker.reset();
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(w.handled(), (std::vector<std::uint32_t>{10, 200, 201, 202, 203}));
}

TEST(LookaheadWorkerThread, DroppingTheHandleEndsTheThreadAfterTheBatchInProgress) {
    Worker w;
    std::future<void> ended = w.ended.get_future();
    w.worker->send(testing::request_at(w.shared, 10));
    w.gate.entered.get_future().wait();
    w.worker->send(testing::request_at(w.shared, 100));  // dropped with the channel
    w.worker.reset();
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);  // still rendering frame 10
    w.gate.open.set_value();
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(w.handled(), (std::vector<std::uint32_t>{10, 11, 12, 13}));
}

TEST(LookaheadWorkerThread, AThreadThatCannotStartIsAPlaybackError) {
    auto script = std::make_shared<Script>();
    bool dropped = false;
    auto planner = std::make_unique<RenderAheadPlanner>(testing::config_for({8192, 8192}), testing::private_shared(),
                                                        std::make_unique<ScriptedHost>(script, [&] { dropped = true; }));
    auto started = LookaheadWorker::start_with(
        std::move(planner), [](std::string_view, std::function<void()>) -> std::expected<void, std::string> {
            return std::unexpected(std::string("Resource temporarily unavailable"));
        });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(),
              TavikError{error_kind::PlaybackError{
                             "MLT playback lookahead worker failed: Resource temporarily unavailable"}}
                  .to_string());
    EXPECT_TRUE(dropped);
}

TEST(LookaheadWorkerThread, TheThreadIsNamed) {
    auto script = std::make_shared<Script>();
    std::promise<std::string> name;
    bool named = false;
    script->during_render = [&](std::uint32_t) {
        if (named) return;
        named = true;
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    };
    std::promise<void> ended;
    RenderPrefetchShared shared = testing::private_shared();
    auto started = LookaheadWorker::start(std::make_unique<RenderAheadPlanner>(
        testing::config_for({8192, 8192}), shared,
        std::make_unique<ScriptedHost>(script, [&] { ended.set_value(); })));
    ASSERT_TRUE(started);
    std::optional<LookaheadWorker> worker(std::move(*started));
    worker->send(testing::request_at(shared, 10));
    auto got = name.get_future();
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), "tavik-playback-");  // the kernel keeps 15 bytes
    worker.reset();
    EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
