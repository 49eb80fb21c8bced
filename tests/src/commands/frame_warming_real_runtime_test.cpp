// Warming one frame of a captured sequence on the real runtime: the frame is
// rendered into the window's frame cache under the key playback probes for,
// a frame already there is not rendered again, and an edit after the
// capture stores nothing. The capture the decode lane uses answers nothing
// without a window.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app_render_sessions.hpp"
#include "commands/mlt_frame/capture.hpp"
#include "commands/mlt_frame/frame_run.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::mlt_frame {
namespace {

namespace fs = std::filesystem;

class FrameWarming : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path source = scratch_.path() / "source.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 -g 25"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        types::ProjectState project;
        project.sequences = {test::one_clip_sequence({.media = item->id, .width = 320, .height = 180, .fps = 25,
                                                      .start = 0, .length = 2})};
        project.media_items = {*item};
        auto frames = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch_.path() / "frames", 64u << 20, 256u << 20);
        state_ = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(frames));
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        sessions_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                               app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app_.managed(), sessions_);
    }

    MltFrameInput capture() {
        auto input = runtime::block_on(capture_mlt_frame_input(&app_, test::OneClip{}.sequence, true));
        EXPECT_TRUE(input) << input.error().to_string();
        return *input;
    }
    state::app::CachedFrame cached(const MltFrameInput& input, const mlt_engine::MltFrameCacheKey& key) {
        return state_->cache.lookup_mlt_frame_if_generation(input.cache_epoch, input.sequence_version, key);
    }

    test::ScratchDir scratch_{"frame-warming"};
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
};

TEST_F(FrameWarming, AFrameIsRenderedOnceUnderItsKeyAndIndicesPastTheEndAreTheLastFrame) {
    const MltFrameInput input = capture();
    auto run = MltFrameRun::create(input);
    ASSERT_TRUE(run);
    auto tenth = run->warm_at_index(&app_, 10);
    ASSERT_TRUE(tenth) << tenth.error().to_string();
    const state::app::CachedFrame frame = cached(input, *tenth);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 180u);

    // Found, not rendered again: the cache still holds the same frame.
    auto again = run->warm_at_index(&app_, 10);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *tenth);
    EXPECT_EQ(cached(input, *again), frame);

    auto eleventh = run->warm_at_index(&app_, 11);
    ASSERT_TRUE(eleventh);
    EXPECT_NE(*eleventh, *tenth);

    auto past_end = run->warm_at_index(&app_, 10'000);
    auto last = run->warm_at_index(&app_, input.frame_count - 1);
    ASSERT_TRUE(past_end && last);
    EXPECT_EQ(*past_end, *last);
}

TEST_F(FrameWarming, AnEditAfterTheCaptureStoresNothing) {
    const MltFrameInput input = capture();
    auto run = MltFrameRun::create(input);
    ASSERT_TRUE(run);
    state_->cache.bump_sequence_version();
    auto warmed = run->warm_at_index(&app_, 3);
    EXPECT_FALSE(warmed);

    auto fresh = MltFrameRun::create(capture());
    ASSERT_TRUE(fresh);
    auto key = fresh->warm_at_index(&app_, 3);
    ASSERT_TRUE(key) << key.error().to_string();
}

TEST_F(FrameWarming, TheLaneCaptureAnswersNothingWithoutAWindowAndAnErrorForAnUnknownSequence) {
    ipc::testing::FakeApp no_window;
    auto none = runtime::block_on(capture_mlt_frame_input_for(&no_window, test::OneClip{}.sequence, true));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    const utils::Uuid unknown = utils::Uuid::v4();
    auto missing = runtime::block_on(capture_mlt_frame_input_for(&app_, unknown, true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Playback error: sequence " + unknown.to_string() + " not found");

    auto found = runtime::block_on(capture_mlt_frame_input_for(&app_, test::OneClip{}.sequence, false));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->frame_count, 50u);
    EXPECT_FALSE((*found)->preview_effects);
}

}  // namespace
}  // namespace tavik::commands::mlt_frame
