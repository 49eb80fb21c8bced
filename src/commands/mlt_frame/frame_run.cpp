#include "commands/mlt_frame/frame_run.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "commands/cache/coordinator.hpp"
#include "commands/mlt_frame/capture.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/app/cache_namespace.hpp"

namespace tavik::commands::mlt_frame {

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
    if (!builder) builder = preview::descriptor::descriptor_builder();
    // Nested layers are described by the same builder as the frames.
    auto identity = mlt_engine::MltRenderIdentityContext::create(input.sequences, input.media_items,
                                                                 input.use_proxies, input.preview_effects, builder);
    if (!identity) return std::unexpected(playback("MLT frame identity failed: " + identity.error().message));
    return MltFrameRun(std::move(input), std::move(builder), std::move(*identity));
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

Result<mlt_engine::MltFrameCacheKey> MltFrameRun::warm_at_index(platform::AppHandle* app, std::uint32_t index) {
    namespace pc = metal_preview::program::playback::cache;
    const std::shared_ptr<state::app::AppState> state = app ? foreground_state(*app) : nullptr;
    if (!state) return std::unexpected(playback("MLT frame warming failed: no project window is open"));
    state::app::CacheDomain& domain = state->cache;

    // The key is the one playback probes for, so a warmed frame is found by
    // a later playback at the same size.
    const std::uint32_t frame = std::min(index, input_.frame_count - 1);
    const double seconds = static_cast<double>(frame) * input_.fps_den / input_.fps_num;
    pc::PlaybackProbe probe{state::app::cache_namespace_of(domain),
                            input_.sequence_version,
                            input_.generation,
                            pc::OutputSize{input_.width, input_.height},
                            &input_.sequence,
                            &identity_,
                            &window_,
                            input_.preview_effects,
                            input_.use_proxies,
                            &builder_};
    auto probed = pc::probe_frame(probe, frame, seconds);
    if (!probed) return std::unexpected(std::move(probed.error()));
    const mlt_engine::MltFrameCacheKey key = probed->key;
    if (domain.lookup_mlt_frame_if_generation(input_.generation, input_.sequence_version, key)) return key;

    auto revision = ensure_graph(app);
    if (!revision) return std::unexpected(std::move(revision.error()));
    auto frames = app->managed().get<ms::MltFrameSessionManager>();
    const ms::MltCompileOptions options = options_of(input_);
    auto rendered = frames->preview_session(options).render_preview_frame_with_options_cancellable(
        input_.sequence.id, *revision, frame, std::max<std::uint32_t>(input_.width, 1),
        std::max<std::uint32_t>(input_.height, 1), options, input_.cancel.value_or(nullptr));
    if (!rendered) return std::unexpected(playback("MLT frame warming failed: " + rendered.error().message()));

    // Room on the frame volume first: the frame file and its header.
    const std::uint64_t bytes = rendered->bytes.size();
    const std::uint64_t needed =
        bytes > std::numeric_limits<std::uint64_t>::max() - 84 ? std::numeric_limits<std::uint64_t>::max() : bytes + 84;
    const mlt_engine::frame_cache::MltFrameDisk disk = domain.frame_cache()->lock()->disk();
    auto room = cache::ensure_warming_disk_space(needed, disk, [&] {
        const bool cancelled = input_.cancel && *input_.cancel && (*input_.cancel)->load(std::memory_order_acquire);
        return !cancelled && cache::generation_is_current(*app, input_);
    });
    if (!room) return std::unexpected(std::move(room.error()));
    auto stored = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*rendered));
    if (!domain.store_mlt_frame_if_epoch(input_.generation, input_.sequence_version, key, std::move(stored))) {
        return std::unexpected(playback("MLT frame warming stopped: the sequence changed"));
    }
    return key;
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

}  // namespace tavik::commands::mlt_frame
