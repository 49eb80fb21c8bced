// A playback tick on the program monitor, over a real window state, start
// slot and playback frame cache with a fake painter: frames from the
// GPU-ready queue first, then from the shared memory cache; the frame
// index rule; keeping the frame on screen and locating only; a start the
// monitor already shows; counting and reporting misses; declining and
// failing for a stale graph.

#include "preview/monitors/program/render_playback_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "html_engine/page_ahead.hpp"
#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/mlt_engine/frame_cache/frame_fixture.hpp"
#include "src/preview/fake_view_host.hpp"
#include "preview/gpu_present_pool.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/playback_telemetry.hpp"
#include "src/preview/child_check.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "src/commands/metal_preview/program/playback_message.hpp"

namespace tavik::commands::metal_preview::program {
namespace {

using playback::PlaybackFrameOutcome;
using playback::cache::GpuReadyFrame;
using playback::cache::PlaybackFrameCache;
using playback::cache::PlaybackFrameCacheSlot;
using Kind = PlaybackFrameOutcome::Kind;
using Clock = std::chrono::steady_clock;

preview::descriptor::DescriptorBuilder builder() {
    return [](const types::Sequence& sequence, std::span<const types::Sequence>, std::span<const types::MediaItem>,
              std::uint64_t edit_version, std::uint32_t, double seconds,
              bool) -> std::expected<preview::descriptor::FrameDescriptor, preview::descriptor::BuildError> {
        preview::descriptor::FrameDescriptor d;
        d.sequence_id = sequence.id;
        d.time_ticks = static_cast<std::int64_t>(seconds * 120000);
        d.edit_version = edit_version;
        return d;
    };
}

// The text of a playback error (other kinds keep their kind's prefix, so
// they never match).
using testing::message;

struct FakePainter final : ProgramFramePainter {
    struct Call {
        bool gpu = false;
        std::uint32_t frame = 0;
        PlaybackPaint paint;
    };
    std::vector<Call> calls;
    bool paints = true;
    std::optional<std::string> error;
    Clock::time_point at = Clock::now();

    Result<PaintedAt> answer() {
        if (error) return std::unexpected(TavikError{error_kind::PlaybackError{*error}});
        return paints ? PaintedAt(at) : PaintedAt();
    }
    Result<PaintedAt> paint_cpu(const mlt::timeline::BgraFrame& frame, const PlaybackPaint& paint) override {
        calls.push_back({false, frame.frame, paint});
        return answer();
    }
    Result<PaintedAt> paint_gpu(const GpuReadyFrame& frame, const PlaybackPaint& paint) override {
        calls.push_back({true, frame.frame_index, paint});
        return answer();
    }
};

class RenderPlaybackFrame : public ::testing::Test {
protected:
    void SetUp() override {
        queue()->clear();
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(slot_);
        token_ = slot_->issue_start_token();
        (void)slot_->exchange_published_token(token_);
        (void)state().cache.bump_sequence_version();  // revision 1
        renew_cache();
        misses_.reset(5);  // the playback epoch of args()
    }
    // A cache of the published start that has presented nothing yet.
    void renew_cache() {
        cache_ = playback::cache::testing::make_cache(playback::cache::testing::CacheSpec{
            .token = token_,
            .revision = state().cache.sequence_version(),
            .epoch = state().cache.generation(),
            .builder = builder()});
    }
    void TearDown() override { queue()->clear(); }

    static std::shared_ptr<playback::cache::GpuReadyQueue> queue() { return playback::cache::shared_gpu_ready(); }
    state::app::AppState& state() { return sessions_->main()->state(); }

    mlt_engine::MltFrameCacheKey key_at(std::uint32_t frame) {
        auto probed = cache_->probe_frame(frame, playback::cache::playback_frame_time(cache_->frame_grid(), frame));
        EXPECT_TRUE(probed.has_value());
        return probed->key;
    }
    void store_in_memory(std::uint32_t frame) {
        auto bgra = mlt_engine::frame_cache::testing::make_frame(4, 2, 0, static_cast<std::uint8_t>(frame));
        bgra.frame = frame;
        ASSERT_TRUE(state().cache.store_mlt_frame_memory_if_epoch(
            cache_->cache_epoch(), cache_->revision(), key_at(frame),
            std::make_shared<const mlt::timeline::BgraFrame>(std::move(bgra))));
    }
    void queue_gpu(std::uint32_t frame) {
        queue()->push_back(GpuReadyFrame{key_at(frame), frame, nullptr, {frame, 1}});
    }

    PlaybackFrameArgs args(double position) {
        PlaybackFrameArgs a;
        a.revision = cache_->revision();
        a.position = position;
        a.mode_epoch = 5;
        a.surface_generation = 9;
        return a;
    }
    Result<PlaybackFrameOutcome> render(const PlaybackFrameArgs& a) {
        return render_playback_frame_with(app_, painter_, misses_, *cache_, playback::cache::testing::kSequenceId, a);
    }
    std::uint64_t miss_count() const { return misses_.snapshot().ready_queue_underruns; }
    std::uint32_t requested_frame() { return cache_->render_prefetch().shared().requested_frame->load(); }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    std::shared_ptr<PlaybackFrameCacheSlot> slot_ = std::make_shared<PlaybackFrameCacheSlot>();
    playback::cache::StartToken token_ = 0;
    std::unique_ptr<PlaybackFrameCache> cache_;
    FakePainter painter_;
    preview::ProgramPlaybackTelemetry misses_;
};

TEST_F(RenderPlaybackFrame, EveryTickPublishesThePlayedStepForTheHtmlPages) {
    // 24 fps: one frame played backwards at twice the speed is -1/12 s.
    PlaybackFrameArgs a = args(1.0);
    a.rate = -2.0;
    ASSERT_TRUE(render(a).has_value());
    ASSERT_TRUE(html_page_ahead::published_step());
    EXPECT_DOUBLE_EQ(*html_page_ahead::published_step(), -2.0 / 24);
    a.rate = 1.0;
    ASSERT_TRUE(render(a).has_value());
    EXPECT_DOUBLE_EQ(*html_page_ahead::published_step(), 1.0 / 24);
    html_page_ahead::publish_playing_step(0);
}

TEST_F(RenderPlaybackFrame, AFrameInTheMemoryCacheIsPaintedAndRecordedAsPresented) {
    store_in_memory(24);
    auto outcome = render(args(1.0));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(*outcome, PlaybackFrameOutcome::painted(24, painter_.at));
    ASSERT_EQ(painter_.calls.size(), 1u);
    EXPECT_FALSE(painter_.calls[0].gpu);
    EXPECT_EQ(painter_.calls[0].paint.mode_epoch, 5u);
    EXPECT_EQ(painter_.calls[0].paint.surface_generation, 9u);
    EXPECT_DOUBLE_EQ(painter_.calls[0].paint.time_secs, 1.0);
    ASSERT_EQ(cache_->presented_keys().size(), 1u);
    EXPECT_EQ(cache_->presented_keys().back(), key_at(24));
    // The render-ahead worker was asked for frames from 24 on.
    EXPECT_EQ(cache_->render_prefetch().shared().requested_frame->load(), 24u);
}

TEST_F(RenderPlaybackFrame, APaintedFrameIsPublishedForTheScopesAndAnUnpaintedOneIsNot) {
    namespace presented = mlt_frame::presented;
    presented::clear_presented_program_frame();
    const presented::PresentedProgramQuery query{cache_->sequence_uuid(), cache_->revision(), 9, 1.0, 1.0 / 24,
                                                 false, false};
    store_in_memory(24);
    painter_.paints = false;
    ASSERT_TRUE(render(args(1.0)));
    EXPECT_FALSE(presented::presented_program_frame(query)) << "nothing reached the screen";

    painter_.paints = true;
    ASSERT_TRUE(render(args(1.0)));
    auto shown = presented::presented_program_frame(query);
    ASSERT_TRUE(shown);
    const auto* picture = std::get_if<presented::PresentedPicture>(&shown->pixels);
    ASSERT_TRUE(picture && picture->frame);
    EXPECT_EQ(picture->frame->frame, 24u);
    EXPECT_DOUBLE_EQ(shown->time_secs, 1.0);
    EXPECT_EQ(shown->variant, cache_->variant().effects ? 0 : 1);
    presented::clear_presented_program_frame();
}

TEST_F(RenderPlaybackFrame, TheFrameIndexTakesAMillionthOfAFrameAndStopsAtTheLastFrame) {
    struct Case {
        double position;
        std::uint32_t frame;
    };
    for (const Case& c : std::vector<Case>{{0.0, 0}, {0.9999999999, 24}, {1.0 / 24.0, 1}, {0.0416, 0}, {60.0, 239}}) {
        store_in_memory(c.frame);
        painter_.calls.clear();
        auto outcome = render(args(c.position));
        ASSERT_TRUE(outcome.has_value()) << c.position;
        EXPECT_EQ(outcome->kind, Kind::Painted) << c.position;
        EXPECT_EQ(outcome->frame_index, c.frame) << c.position;
    }
}

TEST_F(RenderPlaybackFrame, AFrameNowhereIsMissingAndTheFrameOnScreenIsCurrent) {
    auto missing = render(args(2.0));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind, Kind::Missing);

    store_in_memory(48);
    PlaybackFrameArgs on_screen = args(2.0);
    on_screen.has_last_frame = true;
    on_screen.last_frame_index = 48;
    auto current = render(on_screen);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->kind, Kind::Current);
    EXPECT_TRUE(painter_.calls.empty());
}

TEST_F(RenderPlaybackFrame, TheFrameOnScreenAndALocateOnlyTickLeaveTheCachesAlone) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> last;
        bool locate_only;
        PlaybackFrameOutcome expected;
    };
    const Case cases[] = {
        {"the frame on screen", 48, false, PlaybackFrameOutcome::of(Kind::Current)},
        {"located at the start", std::nullopt, true, PlaybackFrameOutcome::located(48)},
        {"located after another frame", 47, true, PlaybackFrameOutcome::located(48)},
        {"located on the frame on screen", 48, true, PlaybackFrameOutcome::of(Kind::Current)},
    };
    store_in_memory(48);
    queue_gpu(48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackFrameArgs a = args(2.0);
        a.has_last_frame = c.last.has_value();
        a.last_frame_index = c.last;
        a.locate_only = c.locate_only;
        auto outcome = render(a);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
        EXPECT_EQ(*outcome, c.expected);
        EXPECT_TRUE(painter_.calls.empty());
        EXPECT_TRUE(queue()->has_frame(key_at(48), 48)) << "the GPU-ready frame stays queued";
        EXPECT_TRUE(cache_->presented_keys().empty());
        EXPECT_EQ(requested_frame(), 0u) << "the render-ahead was not asked";
        EXPECT_EQ(miss_count(), 0u);
    }
}

TEST_F(RenderPlaybackFrame, AMissAtTheStartIsPresentedWhenTheMonitorAlreadyShowsThatFrame) {
    namespace presented = mlt_frame::presented;
    auto picture = std::make_shared<const mlt::timeline::BgraFrame>(mlt_engine::frame_cache::testing::make_frame(4, 2));
    const std::uint8_t this_view = cache_->variant().effects ? 0 : 1;
    struct Case {
        const char* name;
        presented::PresentedPixels pixels;
        std::uint64_t version_offset;  // added to the cache's revision
        std::uint64_t token;           // the tick's is 9
        double time_secs;              // frame 48 spans [2.0, 2.0417)
        std::uint8_t variant;
        std::optional<std::uint32_t> last;
        bool on_screen;
    };
    const Case cases[] = {
        {"the frame's own time", presented::PresentedPicture{picture}, 0, 9, 2.0, this_view, std::nullopt, true},
        {"a time inside the frame", presented::PresentedPicture{picture}, 0, 9, 2.03, this_view, std::nullopt, true},
        {"the next frame", presented::PresentedPicture{picture}, 0, 9, 2.05, this_view, std::nullopt, false},
        {"another view", presented::PresentedPicture{picture}, 0, 9, 2.0,
         static_cast<std::uint8_t>(1 - this_view), std::nullopt, false},
        {"the pregrade view", presented::PresentedPicture{picture}, 0, 9, 2.0, presented::kPregradeVariant,
         std::nullopt, false},
        {"another playback token", presented::PresentedPicture{picture}, 0, 8, 2.0, this_view, std::nullopt, false},
        {"an older revision", presented::PresentedPicture{picture}, 1, 9, 2.0, this_view, std::nullopt, false},
        {"black, not the frame", presented::PresentedBlank{4, 2}, 0, 9, 2.0, this_view, std::nullopt, false},
        {"a frame was painted in this playback", presented::PresentedPicture{picture}, 0, 9, 2.0, this_view, 47,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presented::clear_presented_program_frame();
        misses_.reset(5);
        renew_cache();
        presented::publish_presented_program_frame(
            {c.pixels, cache_->sequence_uuid(), cache_->revision() - c.version_offset, c.token, c.time_secs, c.variant});
        PlaybackFrameArgs a = args(2.0);
        a.last_frame_index = c.last;
        auto outcome = render(a);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
        EXPECT_TRUE(painter_.calls.empty()) << "nothing is painted either way";
        EXPECT_EQ(requested_frame(), 48u) << "the render-ahead is asked either way";
        if (c.on_screen) {
            EXPECT_EQ(outcome->kind, Kind::Painted);
            EXPECT_EQ(outcome->frame_index, 48u);
            ASSERT_FALSE(cache_->presented_keys().empty());
            EXPECT_EQ(cache_->presented_keys().back(), key_at(48));
            EXPECT_EQ(miss_count(), 0u);
        } else {
            EXPECT_EQ(outcome->kind, Kind::Missing);
            EXPECT_TRUE(cache_->presented_keys().empty());
            EXPECT_EQ(miss_count(), 1u);
        }
    }
    presented::clear_presented_program_frame();
}

TEST_F(RenderPlaybackFrame, AMissCountsOncePerFrameWhileThePlaybackIsTheCountersOne) {
    mlt_frame::presented::clear_presented_program_frame();
    struct Step {
        double position;
        std::uint64_t epoch;
        std::uint64_t count_after;
    };
    const Step steps[] = {
        {2.0, 5, 1},   // frame 48 missed
        {2.01, 5, 1},  // still frame 48
        {2.5, 5, 2},   // frame 60
        {2.0, 5, 3},   // back to 48: another frame came in between
        {3.0, 6, 3},   // a newer playback's tick against this counter
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        PlaybackFrameArgs a = args(step.position);
        a.mode_epoch = step.epoch;
        auto outcome = render(a);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, Kind::Missing);
        EXPECT_EQ(miss_count(), step.count_after);
    }
    // A cached frame of another index is a miss too.
    auto bgra = mlt_engine::frame_cache::testing::make_frame(4, 2, 0, 71);
    bgra.frame = 71;
    ASSERT_TRUE(state().cache.store_mlt_frame_memory_if_epoch(
        cache_->cache_epoch(), cache_->revision(), key_at(72),
        std::make_shared<const mlt::timeline::BgraFrame>(std::move(bgra))));
    ASSERT_TRUE(render(args(3.0)));
    EXPECT_EQ(miss_count(), 4u);
}

TEST_F(RenderPlaybackFrame, MissesAndAStartOnScreenAreReportedWhileScrubDiagnosticsAreOn) {
    preview::testing::in_child([this] {
        namespace presented = mlt_frame::presented;
        std::string problems;
        ::setenv("TAVIK_SCRUB_DIAG", "1", 1);
        presented::clear_presented_program_frame();
        auto bgra = mlt_engine::frame_cache::testing::make_frame(4, 2, 0, 71);
        bgra.frame = 71;
        (void)state().cache.store_mlt_frame_memory_if_epoch(
            cache_->cache_epoch(), cache_->revision(), key_at(72),
            std::make_shared<const mlt::timeline::BgraFrame>(std::move(bgra)));

        struct Case {
            double position;
            bool render_ahead_busy;
            std::string line;
        };
        const Case cases[] = {
            {2.0, false, " playback_miss frame=48 t=2.00 lookup=miss render_ahead_in_flight=false on_disk="},
            {2.513, true, " playback_miss frame=60 t=2.51 lookup=miss render_ahead_in_flight=true on_disk="},
            {3.0, false, " playback_miss frame=72 t=3.00 lookup=hit render_ahead_in_flight=false on_disk="},
        };
        for (const Case& c : cases) {
            cache_->render_prefetch().shared().busy->store(c.render_ahead_busy);
            ::testing::internal::CaptureStderr();
            (void)render(args(c.position));
            const std::string err = ::testing::internal::GetCapturedStderr();
            const auto at = err.find(c.line);
            preview::testing::expect(problems, at != std::string::npos && err.rfind("[scrub_diag] @", at) != std::string::npos,
                                     "the miss line" + c.line + " in: " + err);
            if (at == std::string::npos) continue;
            const std::string disk = err.substr(at + c.line.size(), err.find('\n', at) - at - c.line.size());
            preview::testing::expect(problems, disk == "true" || disk == "false" || disk == "busy",
                                     "the disk answer: " + disk);
        }
        cache_->render_prefetch().shared().busy->store(false);

        presented::publish_presented_program_frame({presented::PresentedPicture{nullptr}, cache_->sequence_uuid(),
                                                    cache_->revision(), 9, 4.0,
                                                    static_cast<std::uint8_t>(cache_->variant().effects ? 0 : 1)});
        ::testing::internal::CaptureStderr();
        (void)render(args(4.0));
        const std::string err = ::testing::internal::GetCapturedStderr();
        preview::testing::expect(problems, err.find(" playback_start_on_screen frame=96\n") != std::string::npos,
                                 "the start line in: " + err);
        preview::testing::expect(problems, err.find("playback_miss") == std::string::npos,
                                 "a start on screen is no miss: " + err);
        return problems;
    });
}

TEST_F(RenderPlaybackFrame, ACachedFrameOfAnotherIndexIsIgnoredAsAMiss) {
    auto bgra = mlt_engine::frame_cache::testing::make_frame(4, 2, 0, 47);
    bgra.frame = 47;
    ASSERT_TRUE(state().cache.store_mlt_frame_memory_if_epoch(
        cache_->cache_epoch(), cache_->revision(), key_at(48),
        std::make_shared<const mlt::timeline::BgraFrame>(std::move(bgra))));
    auto outcome = render(args(2.0));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::Missing);
    EXPECT_TRUE(painter_.calls.empty());
    EXPECT_TRUE(cache_->presented_keys().empty());
}

TEST_F(RenderPlaybackFrame, AGpuReadyFrameComesFirstAndLeavesTheQueue) {
    store_in_memory(48);
    queue_gpu(48);
    auto outcome = render(args(2.0));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, PlaybackFrameOutcome::painted(48, painter_.at));
    ASSERT_EQ(painter_.calls.size(), 1u);
    EXPECT_TRUE(painter_.calls[0].gpu);
    EXPECT_EQ(queue()->size(), 0u);
}

TEST_F(RenderPlaybackFrame, ALateGpuFrameIsShownWithItsOwnIndex) {
    queue_gpu(46);
    PlaybackFrameArgs a = args(2.0);
    a.last_frame_index = 45;
    auto outcome = render(a);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, PlaybackFrameOutcome::painted(46, painter_.at));
    EXPECT_DOUBLE_EQ(painter_.calls.at(0).paint.time_secs, 46.0 / 24.0);
}

TEST_F(RenderPlaybackFrame, AFrameTheMonitorDidNotPaintStaysReady) {
    queue_gpu(48);
    painter_.paints = false;
    auto held = render(args(2.0));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, PlaybackFrameOutcome::held(48));
    EXPECT_TRUE(queue()->has_frame(key_at(48), 48));

    painter_.error = "surface texture error: gone";
    auto failed = render(args(2.0));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "surface texture error: gone");
    EXPECT_TRUE(queue()->has_frame(key_at(48), 48));

    queue()->clear();
    painter_.error.reset();
    store_in_memory(48);
    auto kept = render(args(2.0));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, PlaybackFrameOutcome::held(48));
    EXPECT_TRUE(cache_->presented_keys().empty());
}

TEST_F(RenderPlaybackFrame, AnEditDeclinesAStaleRenderAndFailsANormalOne) {
    store_in_memory(48);
    const std::uint64_t compiled = cache_->revision();
    const std::uint64_t current = state().cache.bump_sequence_version();
    PlaybackFrameArgs stale = args(2.0);
    stale.revision = current;
    stale.stale = true;
    auto declined = render(stale);
    ASSERT_TRUE(declined.has_value());
    EXPECT_EQ(declined->kind, Kind::Declined);

    PlaybackFrameArgs normal = args(2.0);
    normal.revision = compiled;
    auto failed = render(normal);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "MLT playback graph became stale: compiled " + std::to_string(compiled) +
                                              ", current " + std::to_string(current));
    EXPECT_TRUE(painter_.calls.empty());
}

TEST_F(RenderPlaybackFrame, AStaleFlagOnACurrentCacheRendersNormally) {
    store_in_memory(48);
    PlaybackFrameArgs a = args(2.0);
    a.stale = true;
    auto outcome = render(a);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::Painted);
}

TEST_F(RenderPlaybackFrame, ACacheWhoseStartIsNoLongerPublishedShowsNothing) {
    store_in_memory(48);
    queue_gpu(48);
    (void)slot_->exchange_published_token(slot_->issue_start_token());
    auto outcome = render(args(2.0));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::Missing);
    EXPECT_TRUE(painter_.calls.empty());
    EXPECT_EQ(queue()->size(), 1u);
}


// --- the program monitor's software presentation ---

using Px = std::array<std::uint8_t, 4>;
constexpr Px kRed{0, 0, 255, 255};
constexpr Px kGreen{0, 255, 0, 255};

mlt::timeline::BgraFrame solid_frame(Px px) {
    mlt::timeline::BgraFrame frame;
    frame.bytes.buffer() = preview::testing::solid_bgra(8, 4, px);
    frame.width = 8;
    frame.height = 4;
    frame.stride = 32;
    return frame;
}

PlaybackPaint paint_for(preview::MetalPreviewState& state) {
    return PlaybackPaint{state.scheduler().mode_epoch.load(), state.scheduler().surface_epoch.load(), 1.0, 8, 4};
}

TEST(ProgramMonitorPainter, PaintsOnlyForTheCurrentPlaybackEpochAndSurface) {
    preview::testing::RenderFixture f;
    auto painter = program_monitor_painter(*f.state);
    const PlaybackPaint paint = paint_for(*f.state);

    auto painted = painter->paint_cpu(solid_frame(kRed), paint);
    ASSERT_TRUE(painted.has_value()) << painted.error().to_string();
    EXPECT_TRUE(painted->has_value());
    EXPECT_EQ(f.program_pixel(3, 2), kRed);

    const int frames = f.program_frames();
    PlaybackPaint old_epoch = paint;
    old_epoch.mode_epoch += 1;
    PlaybackPaint old_surface = paint;
    old_surface.surface_generation += 1;
    for (const PlaybackPaint& stale : {old_epoch, old_surface}) {
        auto skipped = painter->paint_cpu(solid_frame(kGreen), stale);
        ASSERT_TRUE(skipped.has_value());
        EXPECT_FALSE(skipped->has_value());
    }
    EXPECT_EQ(f.program_frames(), frames);
    EXPECT_EQ(f.program_pixel(3, 2), kRed);
}

TEST(ProgramMonitorPainter, AGpuReadyFrameIsShownFromItsPresentSlot) {
    preview::testing::RenderFixture f;
    f.state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>());
    auto outcome = f.state->acquire_gpu_present_lease_with_slots(8, 4, 8);
    ASSERT_TRUE(std::holds_alternative<preview::GpuPresentLease>(outcome));
    auto lease = std::make_unique<preview::GpuPresentLease>(std::move(std::get<preview::GpuPresentLease>(outcome)));
    const auto green = preview::testing::solid_bgra(8, 4, kGreen);
    std::copy(green.begin(), green.end(), lease->texture()->bgra.begin());
    const GpuReadyFrame frame{mlt_engine::frame_cache::testing::key_of(1), 24, std::move(lease), {24, 3}};

    auto painter = program_monitor_painter(*f.state);
    auto painted = painter->paint_gpu(frame, paint_for(*f.state));
    ASSERT_TRUE(painted.has_value()) << painted.error().to_string();
    EXPECT_TRUE(painted->has_value());
    EXPECT_EQ(f.program_pixel(3, 2), kGreen);
}

TEST(ProgramMonitorPainter, WhileScopesPollAPresentedGpuFrameIsReadBackForThem) {
    namespace presented = mlt_frame::presented;
    presented::clear_presented_program_frame();
    presented::stamp_scope_pull();
    preview::testing::RenderFixture f;
    f.state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>());
    auto outcome = f.state->acquire_gpu_present_lease_with_slots(8, 4, 8);
    ASSERT_TRUE(std::holds_alternative<preview::GpuPresentLease>(outcome));
    auto lease = std::make_unique<preview::GpuPresentLease>(std::move(std::get<preview::GpuPresentLease>(outcome)));
    const auto green = preview::testing::solid_bgra(8, 4, kGreen);
    std::copy(green.begin(), green.end(), lease->texture()->bgra.begin());
    const GpuReadyFrame frame{mlt_engine::frame_cache::testing::key_of(1), 24, std::move(lease), {24, 3}};

    PlaybackPaint paint = paint_for(*f.state);
    paint.sequence_id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000f1");
    paint.sequence_version = 6;
    paint.variant = 1;
    auto painter = program_monitor_painter(*f.state);
    auto painted = painter->paint_gpu(frame, paint);
    ASSERT_TRUE(painted.has_value() && painted->has_value());
    f.state->readback_threads().join_all();

    auto shown = presented::presented_program_frame(
        {paint.sequence_id, 6, paint.surface_generation, 1.0, 1.0 / 24, false, false});
    ASSERT_TRUE(shown) << "the read-back reached the scopes' record";
    EXPECT_EQ(shown->variant, 1);
    const auto& picture = *std::get<presented::PresentedPicture>(shown->pixels).frame;
    EXPECT_EQ(picture.width, 8u);
    EXPECT_EQ(picture.height, 4u);
    ASSERT_GE(picture.bytes.size(), 4u);
    EXPECT_TRUE(std::equal(green.begin(), green.begin() + 4, picture.bytes.bytes().begin()));
    presented::clear_presented_program_frame();
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
