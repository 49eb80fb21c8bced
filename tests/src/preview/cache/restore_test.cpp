// The scrub cache restore through the dispatcher, over a fake capture and a
// fake restoration step: only the newest request is worked on, and only
// failures of requests still wanted reach the log.

#include "preview/cache/restore.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/cache/cache_warming_commands.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/cache/frame_range.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::cache {
namespace {

using mlt_frame::MltFrameInput;

struct RestoreWorld {
    std::mutex mutex;
    std::uint32_t fps_num = 25;
    std::uint32_t frame_count = 300;
    bool capture_fails = false;
    bool hold_until_cancelled = false;
    std::atomic<bool> holding{false};
    std::vector<Frames> restored;  // the frames handed to each restoration
};
RestoreWorld* g_restore_world = nullptr;

class ScrubRestore : public ::testing::Test {
protected:
    void SetUp() override {
        g_restore_world = &world_;
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_warming_commands(dispatcher_));
        RestoreServices services;
        services.capture = [](platform::AppHandle*, utils::Uuid id, bool) -> runtime::Task<Result<MltFrameInput>> {
            std::lock_guard held(g_restore_world->mutex);
            if (g_restore_world->capture_fails) {
                co_return std::unexpected(TavikError(error_kind::PlaybackError{"MLT frame project snapshot unavailable"}));
            }
            MltFrameInput input;
            input.sequence.id = id;
            input.fps_num = g_restore_world->fps_num;
            input.fps_den = 1;
            input.frame_count = g_restore_world->frame_count;
            co_return input;
        };
        services.restore = [](platform::AppHandle* app, const MltFrameInput& input, const Frames& frames) -> Result<void> {
            bool hold = false;
            {
                std::lock_guard held(g_restore_world->mutex);
                g_restore_world->restored.push_back(frames);
                hold = g_restore_world->hold_until_cancelled;
            }
            if (!hold) return restore_input(app, input, frames);
            g_restore_world->holding = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!input.cancel->load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return std::unexpected(TavikError::io("stopped while restoring"));
        };
        previous_ = set_restore_services(std::move(services));
    }
    void TearDown() override {
        (void)call(nullptr, 0);
        wait_idle();
        set_restore_services(std::move(previous_));
        g_restore_world = nullptr;
    }
    void wait_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (scrub_cache_restore_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(scrub_cache_restore_running());
    }
    std::string call(const char* id, double time) {
        nlohmann::json a = {{"timeSecs", time}, {"previewEffectsEnabled", false}};
        a["sequenceId"] = id ? nlohmann::json(id) : nlohmann::json(nullptr);
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("restore_program_scrub_cache", std::move(a), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<Frames> restored() {
        std::lock_guard held(world_.mutex);
        return world_.restored;
    }

    static constexpr const char* kSequence = "00000000-0000-4000-8000-0000000000b1";
    RestoreWorld world_;
    RestoreServices previous_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(ScrubRestore, RestoresTheWindowAroundTheRequestedFrame) {
    EXPECT_EQ(call(kSequence, 4.8), "json:null");  // frame 120
    wait_idle();
    Frames expected(300);
    std::iota(expected.begin(), expected.begin() + 180, 120u);
    std::iota(expected.begin() + 180, expected.end(), 0u);
    ASSERT_EQ(restored().size(), 1u);
    EXPECT_EQ(restored()[0], expected);

    EXPECT_EQ(call(kSequence, 0), "json:null");
    EXPECT_EQ(call(kSequence, -0.5),
              "error:{\"code\":\"EditRejected\",\"details\":\"invalid prerender time: -0.5\"}");
}

TEST_F(ScrubRestore, FailuresOfWantedRequestsAreLoggedAndCancelledOnesAreNot) {
    log::Capture logs;
    const struct {
        std::uint32_t fps_num, frames;
        bool capture_fails;
        std::string error;
    } cases[] = {
        {25, 300, true, "Playback error: MLT frame project snapshot unavailable"},
        {0, 300, false, "IO error: invalid MLT frame rate 0/1"},
        {25, 0, false, "IO error: MLT sequence has no renderable frames"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard held(world_.mutex);
            world_.fps_num = c.fps_num;
            world_.frame_count = c.frames;
            world_.capture_fails = c.capture_fails;
        }
        EXPECT_EQ(call(kSequence, 1), "json:null");
        wait_idle();
    }
    auto warnings = logs.with_message("Existing scrub cache restoration unavailable");
    ASSERT_EQ(warnings.size(), std::size(cases));
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].field("error"), cases[i].error);
    EXPECT_TRUE(restored().empty());

    // A null id stops the running request; its failure stays unlogged.
    {
        std::lock_guard held(world_.mutex);
        world_.fps_num = 25;
        world_.frame_count = 300;
        world_.capture_fails = false;
        world_.hold_until_cancelled = true;
    }
    EXPECT_EQ(call(kSequence, 1), "json:null");
    while (!world_.holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(call(nullptr, 0), "json:null");
    wait_idle();
    EXPECT_EQ(logs.with_message("Existing scrub cache restoration unavailable").size(), std::size(cases));
}

TEST_F(ScrubRestore, ANewerRequestReplacesTheOneBeingRestored) {
    log::Capture logs;
    {
        std::lock_guard held(world_.mutex);
        world_.hold_until_cancelled = true;
    }
    EXPECT_EQ(call(kSequence, 1), "json:null");
    while (!world_.holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard held(world_.mutex);
        world_.hold_until_cancelled = false;
    }
    EXPECT_EQ(call(kSequence, 2), "json:null");  // sets the first one's flag; runs next
    wait_idle();
    const auto runs = restored();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].front(), 25u);
    EXPECT_EQ(runs[1].front(), 50u);
    EXPECT_TRUE(logs.with_message("Existing scrub cache restoration unavailable").empty());
}

}  // namespace
}  // namespace tavik::commands::cache
