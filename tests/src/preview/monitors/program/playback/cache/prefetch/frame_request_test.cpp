// Playback frame requests against scripted graph workers: the playback lane
// of the request's effects setting renders, a CPU answer comes back as a
// shared frame, a GPU render leaves its picture in the present lease, and a
// slot that was never written is not handed on as a frame.

#include "preview/monitors/program/playback/cache/prefetch/frame_request.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "support/scripted_worker.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

namespace session = mlt_engine::session;
using test::ScriptedWorker;
using test::ScriptedWorkerScript;

struct Lanes {
    explicit Lanes(ScriptedWorkerScript lane_script = {}) {
        for (int i = 0; i < 5; ++i) {
            workers.push_back(std::make_unique<ScriptedWorker>(i >= 3 ? lane_script : ScriptedWorkerScript{}));
        }
        const mlt_engine::MltSessionKind kinds[] = {mlt_engine::MltSessionKind::FrameEffects,
                                                 mlt_engine::MltSessionKind::FrameBypass,
                                                 mlt_engine::MltSessionKind::MotionProxy,
                                                 mlt_engine::MltSessionKind::PlaybackPrefetch,
                                                 mlt_engine::MltSessionKind::PlaybackPrefetch};
        std::vector<session::MltSessionManager> sessions;
        for (std::size_t i = 0; i < 5; ++i) {
            sessions.push_back(
                *session::MltSessionManager::start_without_audio(diagnostics, kinds[i], workers[i]->entry()));
        }
        frames = std::make_unique<session::MltFrameSessionManager>(std::move(sessions[0]), std::move(sessions[1]),
                                                                   std::move(sessions[2]), std::move(sessions[3]),
                                                                   std::move(sessions[4]));
    }
    std::size_t served(std::size_t worker) const { return workers[worker]->served().size(); }

    mlt_engine::MltDiagnostics diagnostics;
    std::vector<std::unique_ptr<ScriptedWorker>> workers;
    std::unique_ptr<session::MltFrameSessionManager> frames;
};

PlaybackFrameRequest request(bool effects, std::uint32_t frame = 12) {
    return PlaybackFrameRequest{std::make_shared<std::atomic<bool>>(false), utils::Uuid::v4(), 3, 4, 2, frame,
                                playback_variant_bytes(false, effects, 1)};
}

preview::GpuPresentLease lease_of(const std::shared_ptr<preview::gpu::Texture>& texture) {
    auto slot = std::make_shared<preview::SharedSlot>(preview::SharedSlot{texture, texture->width, texture->height});
    preview::GpuPresentLease lease(std::make_shared<std::atomic<bool>>(true), slot,
                                   std::make_shared<preview::SoftwareEvent>(),
                                   std::make_shared<preview::LeaseAvailability>());
    lease.width = texture->width;
    lease.height = texture->height;
    return lease;
}

TEST(PlaybackFrameRequest, TheVariantBytesNameThePlaybackGraphOptions) {
    const session::GraphOptions options = playback_graph_options(playback_variant_bytes(true, false, 4));
    EXPECT_TRUE(options.options.use_proxies);
    EXPECT_TRUE(options.options.captions);
    EXPECT_FALSE(options.options.effects);
    EXPECT_EQ(options.options.preview_divisor, 4);
    EXPECT_EQ(options.options.bytes(), playback_variant_bytes(true, false, 4));
}

TEST(PlaybackFrameRequest, ACpuRenderGoesToTheLaneOfItsEffectsSetting) {
    Lanes lanes;
    for (bool effects : {true, false}) {
        auto ready = request(effects).render_with(*lanes.frames, std::nullopt);
        ASSERT_TRUE(ready.has_value()) << ready.error().message();
        const auto* frame = std::get_if<mlt_engine::frame_cache::SharedFrame>(&*ready);
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ((*frame)->frame, 12u);
        EXPECT_EQ((*frame)->width, 4u);
    }
    EXPECT_EQ(lanes.served(3), 1u);  // effects lane
    EXPECT_EQ(lanes.served(4), 1u);  // bypass lane
    EXPECT_EQ(lanes.served(0) + lanes.served(1), 0u);
}

TEST(PlaybackFrameRequest, AGpuRenderLeavesThePictureInTheLease) {
    ScriptedWorkerScript script;
    script.render = [](const session::request::RenderFrame& r) -> session::SessionResult<preview::RenderedFrame> {
        const auto& target = std::get<preview::GpuPresentTarget>(r.target);
        mlt::timeline::BgraFrame rendered;
        rendered.frame = r.frame;
        rendered.width = target.width;
        rendered.height = target.height;
        rendered.stride = 16;
        rendered.bytes.buffer().assign(16 * 2, 0x5a);
        (*target.surface)(rendered);
        return preview::RenderedFrame(preview::GpuResidentFrame{r.frame, target.width, target.height});
    };
    Lanes lanes(script);
    auto texture = preview::gpu::Texture::make("slot", 4, 2);
    auto ready = request(true).render_with(*lanes.frames, lease_of(texture));
    ASSERT_TRUE(ready.has_value()) << ready.error().message();
    const auto* gpu = std::get_if<GpuResidentReady>(&*ready);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->frame_index, 12u);
    ASSERT_TRUE(gpu->lease);
    EXPECT_EQ(gpu->lease->texture(), texture);
    EXPECT_EQ(texture->bgra, std::vector<std::uint8_t>(32, 0x5a));
}

TEST(PlaybackFrameRequest, ASlotThatWasNeverWrittenIsNoFrame) {
    // The default scripted worker answers a resident frame without drawing.
    Lanes lanes;
    auto texture = preview::gpu::Texture::make("slot", 4, 2);
    auto ready = request(true).render_with(*lanes.frames, lease_of(texture));
    ASSERT_FALSE(ready.has_value());
    EXPECT_TRUE(ready.error().is<session::session_error::Busy>());
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
