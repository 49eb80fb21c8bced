#include "mlt_engine/session/frame_session.hpp"

#include <utility>

namespace tavik::mlt_engine::session {

void LaneIdentity::clear() {
    std::lock_guard held(mutex_);
    if (!poisoned_) identity_.reset();
}

void LaneIdentity::clear_if_holds(const utils::Uuid& sequence_id) {
    std::lock_guard held(mutex_);
    if (!poisoned_ && identity_ && identity_->sequence_id == sequence_id) identity_.reset();
}

void LaneIdentity::store(const PlaybackGraphIdentity& identity) {
    std::lock_guard held(mutex_);
    if (!poisoned_) identity_ = identity;
}

bool LaneIdentity::accepts(const utils::Uuid& sequence_id, const GraphOptions& options) const {
    std::lock_guard held(mutex_);
    if (poisoned_) return false;
    if (!identity_) return true;
    return !options.any_options && identity_->options == options.options && identity_->sequence_id == sequence_id;
}

std::optional<PlaybackGraphIdentity> LaneIdentity::held() const {
    std::lock_guard held(mutex_);
    return identity_;
}

void LaneIdentity::poison() {
    std::lock_guard held(mutex_);
    poisoned_ = true;
}

MltFrameSessionManager::MltFrameSessionManager(MltSessionManager effects, MltSessionManager bypass,
                                               MltSessionManager motion, MltSessionManager effects_lane,
                                               MltSessionManager bypass_lane)
    : effects_(std::move(effects)),
      bypass_(std::move(bypass)),
      motion_(std::move(motion)),
      effects_lane_(std::move(effects_lane)),
      bypass_lane_(std::move(bypass_lane)),
      bypass_identity_(std::make_unique<LaneIdentity>()),
      effects_identity_(std::make_unique<LaneIdentity>()) {}

SessionResult<MltFrameSessionManager> MltFrameSessionManager::start_with_diagnostics(
    const mlt::MltRuntime& runtime, const MltDiagnostics& diagnostics, const WorkerEntry& worker) {
    // Sessions already started are dropped on an early return, each
    // shutting its worker down.
    auto effects = MltSessionManager::start_with_diagnostics(runtime, diagnostics, MltSessionKind::FrameEffects, worker);
    if (!effects) return std::unexpected(std::move(effects.error()));
    auto bypass = MltSessionManager::start_with_diagnostics(runtime, diagnostics, MltSessionKind::FrameBypass, worker);
    if (!bypass) return std::unexpected(std::move(bypass.error()));
    auto motion = MltSessionManager::start_with_diagnostics(runtime, diagnostics, MltSessionKind::MotionProxy, worker);
    if (!motion) return std::unexpected(std::move(motion.error()));
    auto effects_lane =
        MltSessionManager::start_with_diagnostics(runtime, diagnostics, MltSessionKind::PlaybackPrefetch, worker);
    if (!effects_lane) return std::unexpected(std::move(effects_lane.error()));
    auto bypass_lane =
        MltSessionManager::start_with_diagnostics(runtime, diagnostics, MltSessionKind::PlaybackPrefetch, worker);
    if (!bypass_lane) return std::unexpected(std::move(bypass_lane.error()));
    return MltFrameSessionManager(std::move(*effects), std::move(*bypass), std::move(*motion),
                                  std::move(*effects_lane), std::move(*bypass_lane));
}

const MltSessionManager& MltFrameSessionManager::preview_session(const GraphOptions& options) const {
    return options.effects() ? effects_ : bypass_;
}

const MltSessionManager& MltFrameSessionManager::lane_session(const GraphOptions& options) const {
    return options.effects() ? effects_lane_ : bypass_lane_;
}

LaneIdentity& MltFrameSessionManager::lane_identity(const GraphOptions& options) const {
    return options.effects() ? *effects_identity_ : *bypass_identity_;
}

SessionResult<MltGraphStatus> MltFrameSessionManager::compile_playback_request(MltSessionCompileRequest request) const {
    const GraphOptions options(request.options);
    LaneIdentity& identity = lane_identity(options);
    // While the compile runs the lane holds no identity.
    identity.clear();
    const PlaybackGraphIdentity compiled{request.options, request.sequence.id};
    auto status = lane_session(options).compile_request(std::move(request));
    if (status) identity.store(compiled);
    return status;
}

bool MltFrameSessionManager::playback_graph_accepts(const utils::Uuid& sequence_id,
                                                    const GraphOptions& options) const {
    return lane_identity(options).accepts(sequence_id, options);
}

SessionResult<preview::RenderedFrame> MltFrameSessionManager::render_playback_gpu_frame_with_options(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame, preview::GpuPresentTarget target,
    CancelFlag cancel, const GraphOptions& options) const {
    return lane_session(options).render_frame_request(sequence_id, revision, frame, options, std::move(target),
                                                      std::move(cancel), "renderPreviewFrame");
}

SessionResult<mlt::timeline::BgraFrame> MltFrameSessionManager::render_preview_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
    CancelFlag cancel, const GraphOptions& options, double seconds) const {
    return preview_session(options).render_frame_at_seconds_at_size(sequence_id, revision, FrameSize{width, height},
                                                                    std::move(cancel), options, seconds);
}

SessionResult<preview::RenderedFrame> MltFrameSessionManager::render_preview_gpu_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
    const GraphOptions& options, double seconds) const {
    return preview_session(options).render_gpu_frame_at_seconds_cancellable(sequence_id, revision, std::move(target),
                                                                            std::move(cancel), options, seconds);
}

SessionResult<mlt::timeline::BgraFrame> MltFrameSessionManager::render_motion_preview_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
    CancelFlag cancel, const GraphOptions& options, double seconds) const {
    return motion_.render_frame_at_seconds_at_size(sequence_id, revision, FrameSize{width, height}, std::move(cancel),
                                                   options, seconds);
}

SessionResult<preview::RenderedFrame> MltFrameSessionManager::render_motion_gpu_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
    const GraphOptions& options, double seconds) const {
    return motion_.render_gpu_frame_at_seconds_cancellable(sequence_id, revision, std::move(target), std::move(cancel),
                                                           options, seconds);
}

SessionResult<mlt::timeline::BgraFrame> MltFrameSessionManager::render_shared_playback_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
    CancelFlag cancel, const GraphOptions& options, double seconds) const {
    return lane_session(options).render_frame_at_seconds_at_size(sequence_id, revision, FrameSize{width, height},
                                                                 std::move(cancel), options, seconds);
}

SessionResult<preview::RenderedFrame> MltFrameSessionManager::render_shared_playback_gpu_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
    const GraphOptions& options, double seconds) const {
    return lane_session(options).render_gpu_frame_at_seconds_cancellable(sequence_id, revision, std::move(target),
                                                                         std::move(cancel), options, seconds);
}

SessionResult<SpatialCut> MltFrameSessionManager::cut_spatial_sources(const utils::Uuid& sequence_id,
                                                                      std::uint64_t revision,
                                                                      const GraphOptions& options, std::uint32_t frame,
                                                                      SpatialCutRequest request) const {
    if (playback_graph_accepts(sequence_id, options)) {
        SpatialCutRequest copy = request;
        auto cut = lane_session(options).cut_spatial_sources(sequence_id, revision, options, frame, std::move(copy));
        if (cut) return cut;
        // The lane's error is dropped: the frame sessions get their turn.
    }
    return preview_session(options).cut_spatial_sources(sequence_id, revision, options, frame, std::move(request));
}

SessionResult<void> MltFrameSessionManager::invalidate_sequence(const utils::Uuid& sequence_id) const {
    bypass_identity_->clear_if_holds(sequence_id);
    effects_identity_->clear_if_holds(sequence_id);
    for (const MltSessionManager* session : {&effects_, &bypass_, &motion_, &effects_lane_, &bypass_lane_}) {
        if (auto done = session->invalidate(sequence_id); !done) return done;
    }
    return {};
}

SessionResult<void> MltFrameSessionManager::invalidate_all() const {
    bypass_identity_->clear();
    effects_identity_->clear();
    for (const MltSessionManager* session : {&effects_, &bypass_, &motion_, &effects_lane_, &bypass_lane_}) {
        if (auto done = session->invalidate_all(); !done) return done;
    }
    return {};
}

}  // namespace tavik::mlt_engine::session
