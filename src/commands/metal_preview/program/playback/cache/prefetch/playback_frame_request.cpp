#include "commands/metal_preview/program/playback/cache/prefetch/playback_frame_request.hpp"

#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/gpu_present_pool.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

mlt_engine::compiler::MltCompileOptions playback_compile_options(const std::array<std::uint8_t, 6>& variant) {
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = variant[0] != 0;
    options.captions = variant[1] != 0;
    options.effects = variant[2] != 0;
    options.audio_only = variant[3] != 0;
    options.short_audio = static_cast<mlt_engine::compiler::ShortAudioPolicy>(variant[4]);
    options.preview_divisor = variant[5];
    return options;
}

std::expected<ReadyFrame, mlt_engine::session::MltSessionError> PlaybackFrameRequest::render(
    platform::AppHandle& app, std::unique_ptr<preview::GpuPresentLease> lease) const {
    auto frames = app.managed().get<mlt_engine::session::MltFrameSessionManager>();
    if (!frames) return std::unexpected(mlt_engine::session::MltSessionError::worker_stopped());
    // No present target is made from a lease yet: the pools of this platform
    // hand out none, so a lease given here is released and the frame comes
    // back on the CPU, which every caller accepts.
    lease.reset();
    const mlt_engine::session::GraphOptions options(playback_compile_options(variant));
    auto frame = frames->lane_session(options).render_preview_frame_with_options_cancellable(
        sequence_uuid, revision, frame_index, width, height, options, cancel);
    if (!frame) return std::unexpected(std::move(frame.error()));
    return ReadyFrame(std::in_place_type<CpuReady>,
                      std::make_shared<const mlt::timeline::BgraFrame>(std::move(*frame)));
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
