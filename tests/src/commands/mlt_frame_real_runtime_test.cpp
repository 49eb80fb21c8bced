// Frames of a captured sequence on the real runtime: capture and currency,
// single frames through the cache, the command render with its capture
// attempts, warming to memory and disk, and decoder parking.

#include <atomic>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/app_render_sessions.hpp"
#include "preview/cache/warming_grid.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/frame_run.hpp"
#include "mlt_engine/frame/render.hpp"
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
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

namespace tavik::commands::mlt_frame {
namespace {

namespace fs = std::filesystem;

class MltFrames : public ::testing::Test {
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

    MltFrameInput capture(bool effects = true) {
        auto input = runtime::block_on(capture_mlt_frame_input(&app_, test::OneClip{}.sequence, effects));
        EXPECT_TRUE(input) << input.error().to_string();
        return *input;
    }
    // Warming and parking work only for a caller that can stop them.
    MltFrameInput cancellable() {
        MltFrameInput input = capture();
        input.cancel = std::make_shared<std::atomic<bool>>(false);
        return input;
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

TEST_F(MltFrames, CaptureCopiesTheSequenceWithTheWindowCountersAndFailsForAnUnknownOne) {
    const MltFrameInput input = capture(false);
    EXPECT_EQ(input.sequence.id, test::OneClip{}.sequence);
    EXPECT_EQ(input.frame_count, 50u);
    EXPECT_EQ(input.fps_num, 25u);
    EXPECT_EQ(input.fps_den, 1u);
    EXPECT_EQ(input.cache_instance, state_->cache.domain_id());
    EXPECT_EQ(input.cache_epoch, state_->cache.generation());
    EXPECT_EQ(input.sequence_version, state_->cache.sequence_version());
    EXPECT_FALSE(input.preview_effects_enabled);
    EXPECT_FALSE(input.cancel);
    EXPECT_TRUE(input.reconcile_warp);

    const utils::Uuid unknown = utils::Uuid::v4();
    auto missing = runtime::block_on(capture_mlt_frame_input(&app_, unknown, true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Playback error: sequence " + unknown.to_string() + " not found");

    ipc::testing::FakeApp no_window;
    EXPECT_FALSE(runtime::block_on(capture_mlt_frame_input(&no_window, test::OneClip{}.sequence, true)));
}

TEST_F(MltFrames, ANonBlockingCaptureAnswersNothingWhileALockIsHeldAndTheWaitingOneSeesTheEdit) {
    {
        auto writing = state_->project.project.try_write();
        ASSERT_TRUE(writing);
        auto none = runtime::block_on(capture_mlt_frame_input_for(&app_, test::OneClip{}.sequence, true, true));
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    {
        const MltFrameInput earlier = capture();
        auto proxy = state_->playback.proxy_mode.try_lock();
        ASSERT_TRUE(proxy);
        auto none = runtime::block_on(capture_mlt_frame_input_for(&app_, test::OneClip{}.sequence, true, true));
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
        EXPECT_FALSE(runtime::block_on(input_is_current_for(&app_, earlier, true)).has_value());
    }
    // Two sequences of one id: the first in project order is captured.
    {
        auto writing = runtime::block_on(state_->project.project.write());
        types::Sequence twin = writing->sequences.front();
        twin.name = "Second";
        writing->sequences.push_back(twin);
        writing->sequences.front().name = "First";
    }
    auto found = runtime::block_on(capture_mlt_frame_input_for(&app_, test::OneClip{}.sequence, true, true));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->sequence.name, "First");
    EXPECT_EQ((*found)->sequences.size(), 2u);
}

TEST_F(MltFrames, AnInputStaysCurrentUntilAnEditAnInvalidationAProxyToggleOrItsCancel) {
    struct Case {
        const char* what;
        std::function<void(MltFrameInput&)> change;
        bool current;
    };
    const std::vector<Case> cases{
        {"nothing", [](MltFrameInput&) {}, true},
        {"edit", [this](MltFrameInput&) { state_->cache.bump_sequence_version(); }, false},
        {"invalidation", [this](MltFrameInput&) { state_->cache.invalidate_mlt_frame_cache(); }, false},
        {"proxy toggle",
         [this](MltFrameInput&) {
             auto proxy = runtime::block_on(state_->playback.proxy_mode.lock());
             *proxy = !*proxy;
         },
         false},
        {"cancel flag set",
         [](MltFrameInput& input) { input.cancel = std::make_shared<std::atomic<bool>>(true); }, false},
        {"cancel flag clear",
         [](MltFrameInput& input) { input.cancel = std::make_shared<std::atomic<bool>>(false); }, true},
        {"lane dropped its graphs",
         [this](MltFrameInput&) { ASSERT_TRUE(sessions_.frames->invalidate_all()); }, true},
    };
    for (const Case& c : cases) {
        MltFrameInput input = capture();
        c.change(input);
        EXPECT_EQ(runtime::block_on(input_is_current_for(&app_, input, false)), std::optional(c.current)) << c.what;
    }
}

TEST_F(MltFrames, AFrameComesFromTheCacheWithoutAnyCompileOnceRendered) {
    auto run = MltFrameRun::create(capture());
    ASSERT_TRUE(run);
    auto first = run->render_at_index(&app_, 12);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ((*first)->width, 320u);
    EXPECT_TRUE(run->compiled());

    auto fresh = MltFrameRun::create(capture());
    ASSERT_TRUE(fresh);
    auto again = fresh->render_at_index(&app_, 12);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_FALSE(fresh->compiled());

    auto last = fresh->render_at_index(&app_, 49);
    EXPECT_TRUE(last) << last.error().to_string();
    auto outside = fresh->render_at_index(&app_, 50);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().to_string(), "Playback error: MLT frame index 50 is outside the graph");

    MltFrameInput cancelled = capture();
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = MltFrameRun::create(cancelled)->render_at_index(&app_, 12);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), "Playback error: MLT frame request cancelled");
}

TEST_F(MltFrames, TheCommandRenderClampsItsTimeAndStartsOverWhileTheProjectKeepsChanging) {
    auto late = runtime::block_on(render_mlt_frame(&app_, test::OneClip{}.sequence, 10.0, true));
    ASSERT_TRUE(late) << late.error().to_string();
    EXPECT_EQ((*late)->frame, 49u);

    auto negative = runtime::block_on(render_mlt_frame(&app_, test::OneClip{}.sequence, -0.01, true));
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().to_string(), "Playback error: invalid MLT frame time: invalid MLT frame time -0.01");

    // An edit lands during every attempt: nothing rendered is shown.
    int attempts = 0;
    auto changing = runtime::block_on(render_mlt_frame_prepared(&app_, test::OneClip{}.sequence, 1.0, true,
                                                                [&](MltFrameInput input) {
                                                                    ++attempts;
                                                                    state_->cache.bump_sequence_version();
                                                                    return input;
                                                                }));
    ASSERT_FALSE(changing);
    EXPECT_EQ(changing.error().to_string(), "Playback error: MLT frame inputs kept changing during capture");
    EXPECT_EQ(attempts, 3);

    // One edit, then quiet: the second attempt's frame is the answer.
    attempts = 0;
    auto settled = runtime::block_on(render_mlt_frame_prepared(&app_, test::OneClip{}.sequence, 1.0, true,
                                                               [&](MltFrameInput input) {
                                                                   if (attempts++ == 0) {
                                                                       state_->cache.bump_sequence_version();
                                                                   }
                                                                   return input;
                                                               }));
    ASSERT_TRUE(settled) << settled.error().to_string();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ((*settled)->frame, 25u);
}

TEST_F(MltFrames, AScrubGraphIsCompiledAtItsDivisorAndNamedByVersionAndOptions) {
    const MltFrameInput input = capture();
    auto compiled = compile_scrub_graph(&app_, input, 0);
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    ASSERT_TRUE(*compiled);
    EXPECT_EQ((*compiled)->first, input.sequence_version);
    EXPECT_EQ((*compiled)->second.bytes(), (std::array<std::uint8_t, 6>{0, 1, 1, 0, 0, 1}));
    auto quarter = compile_scrub_graph(&app_, input, 4);
    ASSERT_TRUE(quarter && *quarter);
    EXPECT_EQ((*quarter)->second.preview_divisor, 4u);
    EXPECT_EQ(options_word((*quarter)->second), 0x0400'0001'0100ull);
}

TEST_F(MltFrames, WarmingRendersOnceIntoMemoryAndDiskAndRefusesWhatItCannotDo) {
    // Warming keeps the volume's last 4 GiB free, so on a nearly full disk it
    // rightly refuses the first frame too; there is nothing to check then.
    std::error_code space_error;
    const auto space = std::filesystem::space(scratch_.path(), space_error);
    if (space_error || space.available < cache::kDiskReserveBytes + (256ull << 20)) {
        GTEST_SKIP() << "warming needs more than 4 GiB free on " << scratch_.path();
    }
    const MltFrameInput input = cancellable();
    auto run = MltFrameRun::create(input);
    ASSERT_TRUE(run);
    auto tenth = run->warm_at_index(&app_, 10);
    ASSERT_TRUE(tenth) << tenth.error().to_string();
    const state::app::CachedFrame frame = cached(input, *tenth);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 180u);
    EXPECT_TRUE(state_->cache.frame_cache()->lock()->disk().confirm_validated(*tenth));

    // Found on disk: the same key, no render, and no cancel flag needed.
    MltFrameInput plain = input;
    plain.cancel = nullptr;
    auto again = MltFrameRun::create(plain)->warm_at_index(&app_, 10);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *tenth);
    EXPECT_EQ(cached(input, *again), frame);
    // Not on disk and no cancel flag: the disk reservation refuses.
    EXPECT_FALSE(MltFrameRun::create(plain)->warm_at_index(&app_, 11));

    auto outside = run->warm_at_index(&app_, 50);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().to_string(), "Playback error: warming frame outside graph");

    state_->cache.bump_sequence_version();
    auto stale = run->warm_at_index(&app_, 3);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().to_string(), "Playback error: MLT warming generation changed during validation");
    auto fresh = MltFrameRun::create(cancellable())->warm_at_index(&app_, 3);
    EXPECT_TRUE(fresh) << fresh.error().to_string();
}

TEST_F(MltFrames, ParkingNeedsACancelFlagAndRendersOnThePlaybackLaneWhenItTakesTheSequence) {
    MltFrameInput plain = capture();
    auto refused = MltFrameRun::create(plain)->park_at_index(&app_, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Playback error: parking requires cancellation scope");

    auto run = MltFrameRun::create(cancellable());
    ASSERT_TRUE(run);
    auto parked = run->park_at_index(&app_, 5);
    EXPECT_TRUE(parked) << parked.error().to_string();
    // An idle playback lane takes the sequence: playback later starts from
    // the parked decoders, and the frame lane compiled nothing.
    const auto held = sessions_.frames->lane_identity(run->compile_options()).held();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sequence_id, test::OneClip{}.sequence);
    EXPECT_FALSE(run->compiled());
}

}  // namespace
}  // namespace tavik::commands::mlt_frame
