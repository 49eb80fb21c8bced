#include "preview/monitors/program/playback/cache/prefetch/frame_request.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

namespace session = mlt_engine::session;

session::GraphOptions playback_graph_options(const std::array<std::uint8_t, 6>& variant) {
    session::MltCompileOptions options;
    options.use_proxies = variant[0] != 0;
    options.captions = variant[1] != 0;
    options.effects = variant[2] != 0;
    options.audio_only = variant[3] != 0;
    options.short_audio = static_cast<mlt_engine::compiler::ShortAudioPolicy>(variant[4]);
    options.preview_divisor = variant[5];
    return session::GraphOptions(options);
}

std::expected<ReadyFrame, session::MltSessionError> PlaybackFrameRequest::render(
    platform::AppHandle& app, std::optional<preview::GpuPresentLease> lease) const {
    auto frames = app.managed().get<session::MltFrameSessionManager>();
    if (!frames) return std::unexpected(session::MltSessionError::worker_stopped());
    return render_with(*frames, std::move(lease));
}

std::expected<ReadyFrame, session::MltSessionError> PlaybackFrameRequest::render_with(
    const session::MltFrameSessionManager& frames, std::optional<preview::GpuPresentLease> lease) const {
    const session::GraphOptions options = playback_graph_options(variant);
    if (!lease) {
        auto cpu = frames.lane_session(options).render_preview_frame_with_options_cancellable(
            sequence, revision, frame, width, height, options, cancel);
        if (!cpu) return std::unexpected(std::move(cpu.error()));
        return ReadyFrame{std::make_shared<const mlt::timeline::BgraFrame>(std::move(*cpu))};
    }
    auto held = std::make_unique<preview::GpuPresentLease>(std::move(*lease));
    // The software slot is written by the render worker as the frame comes,
    // once the monitor has finished reading what the slot held before.
    auto written = std::make_shared<std::atomic<bool>>(false);
    auto surface = std::make_shared<const preview::GpuPresentTarget::Surface>(
        [texture = held->texture(), done = held->event(), wait_value = held->wait_value,
         written](const mlt::timeline::BgraFrame& rendered) {
            if (!texture || rendered.width != texture->width || rendered.height != texture->height) return;
            if (done && !done->wait_until(wait_value, std::chrono::steady_clock::now() + preview::kRenderFenceTimeout)) {
                return;
            }
            const std::span<const std::uint8_t> source = rendered.bytes.bytes();
            const std::size_t row = std::size_t{rendered.width} * 4;
            const std::size_t stride = rendered.stride != 0 ? rendered.stride : row;
            for (std::uint32_t y = 0; y < rendered.height; ++y) {
                if ((y * stride) + row > source.size()) return;
                std::memcpy(texture->bgra.data() + (y * row), source.data() + (y * stride), row);
            }
            written->store(true, std::memory_order_release);
        });
    preview::GpuPresentTarget target{std::move(surface), held->width, held->height};
    auto rendered =
        frames.render_playback_gpu_frame_with_options(sequence, revision, frame, std::move(target), cancel, options);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (auto* cpu = std::get_if<mlt::timeline::BgraFrame>(&*rendered)) {
        return ReadyFrame{std::make_shared<const mlt::timeline::BgraFrame>(std::move(*cpu))};
    }
    const auto& resident = std::get<preview::GpuResidentFrame>(*rendered);
    // A slot the monitor never let go of, or a frame of another size, holds
    // no picture of this frame: nothing to queue.
    if (!written->load(std::memory_order_acquire)) return std::unexpected(session::MltSessionError::busy());
    const GpuRenderIdentity identity{static_cast<std::int64_t>(resident.frame), preview::next_present_id()};
    return ReadyFrame{GpuResidentReady{std::move(held), resident.frame, identity}};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
