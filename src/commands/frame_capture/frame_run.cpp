#include "commands/frame_capture/frame_run.hpp"

#include <algorithm>
#include <memory>

#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::frame_capture {

namespace ms = mlt_engine::session;

namespace {

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

ms::MltCompileOptions options_of(const MltFrameInput& input) {
    ms::MltCompileOptions options;
    options.use_proxies = input.use_proxies;
    options.effects = input.preview_effects;
    return options;
}

}  // namespace

Result<MltFrameRun> MltFrameRun::create(MltFrameInput input, preview::descriptor::DescriptorBuilder builder) {
    if (input.fps_num == 0 || input.fps_den == 0) {
        return std::unexpected(TavikError::io("invalid MLT frame rate " + std::to_string(input.fps_num) + "/" +
                                              std::to_string(input.fps_den)));
    }
    if (input.frame_count == 0) return std::unexpected(TavikError::io("MLT sequence has no renderable frames"));
    return MltFrameRun(std::move(input), std::move(builder));
}

Result<std::uint64_t> MltFrameRun::ensure_graph(platform::AppHandle* app) {
    if (revision_) return *revision_;
    auto frames = app ? app->managed().get<ms::MltFrameSessionManager>() : nullptr;
    if (!frames) return std::unexpected(playback("MLT playback graph compile failed: MLT frame sessions are not running"));
    const ms::MltCompileOptions options = options_of(input_);
    const ms::MltSessionManager& session = frames->preview_session(options);
    ms::MltSessionCompileRequest request;
    request.sequence = input_.sequence;
    request.sequences = input_.sequences;
    request.media_items = input_.media_items;
    request.revision = input_.sequence_version;
    request.options = options;
    request.cancel = input_.cancel.value_or(nullptr);
    request.generation = session.generation();
    auto status = session.compile_request(std::move(request));
    if (!status) return std::unexpected(playback("MLT playback graph compile failed: " + status.error().message()));
    revision_ = status->revision;
    return *revision_;
}

Result<mlt_engine::MltFrameCacheKey> MltFrameRun::warm_at_index(platform::AppHandle*, std::uint32_t) {
    // Frames are keyed by their descriptor; until a builder names them, a
    // frame stored under any other name would never be found, so nothing is
    // stored and the caller reports why.
    return std::unexpected(playback("MLT frame warming is unavailable: no descriptor builder is installed"));
}

Result<bool> MltFrameRun::park_at_index(platform::AppHandle* app, std::uint32_t index) {
    if (!input_.cancel || !*input_.cancel) return std::unexpected(playback("parking requires cancellation scope"));
    const auto& cancel = *input_.cancel;
    if (cancel->load(std::memory_order_acquire)) return false;
    auto revision = ensure_graph(app);
    if (!revision) return std::unexpected(std::move(revision.error()));
    auto frames = app->managed().get<ms::MltFrameSessionManager>();
    const ms::MltCompileOptions options = options_of(input_);
    const std::uint32_t frame = std::min(index, input_.frame_count - 1);
    auto rendered = frames->preview_session(options).render_preview_frame_with_options_cancellable(
        input_.sequence.id, *revision, frame, std::max<std::uint32_t>(input_.width, 1),
        std::max<std::uint32_t>(input_.height, 1), options, cancel);
    if (rendered) return true;
    if (rendered.error().is_cancellation() || cancel->load(std::memory_order_acquire)) return false;
    return std::unexpected(playback("MLT decoder parking failed: " + rendered.error().message()));
}

}  // namespace tavik::commands::frame_capture
