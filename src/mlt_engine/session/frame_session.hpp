#pragma once
// Five program graph sessions side by side, so interactive frame renders of
// different kinds never wait behind each other: graphs with effects, graphs
// with effects bypassed, motion proxy renders, and two playback lanes (with
// and without effects) that hold the graphs of program playback and
// prefetch. Requests are routed by the effects field of their options; each
// lane remembers which graph it holds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mlt_engine/session/session_manager.hpp"

namespace tavik::mlt_engine::session {

// The graph last compiled successfully into a playback lane.
struct PlaybackGraphIdentity {
    compiler::MltCompileOptions options;
    utils::Uuid sequence_id;
};

// A lane's identity behind its own lock, held only for the few instructions
// that read or write it. A holder that failed mid-update poisons it: the
// lane is then reported as accepting nothing and is never written again.
class LaneIdentity {
public:
    void clear();
    void clear_if_holds(const utils::Uuid& sequence_id);
    void store(const PlaybackGraphIdentity& identity);
    // Empty: true (the lane session answers for itself); poisoned: false.
    bool accepts(const utils::Uuid& sequence_id, const GraphOptions& options) const;
    std::optional<PlaybackGraphIdentity> held() const;
    void poison();

private:
    mutable std::mutex mutex_;
    std::optional<PlaybackGraphIdentity> identity_;
    bool poisoned_ = false;
};

class MltFrameSessionManager {
public:
    // Starts the five sessions in member order; a failure drops those
    // already started and is returned. The worker loop is handed in.
    static SessionResult<MltFrameSessionManager> start_with_diagnostics(const mlt::MltRuntime& runtime,
                                                                        const MltDiagnostics& diagnostics,
                                                                        const WorkerEntry& worker);
    // The five sessions given, with empty lane identities (tests start them
    // over scripted workers).
    MltFrameSessionManager(MltSessionManager effects, MltSessionManager bypass, MltSessionManager motion,
                           MltSessionManager effects_lane, MltSessionManager bypass_lane);

    SessionResult<MltGraphStatus> compile_playback_request(MltSessionCompileRequest request) const;
    bool playback_graph_accepts(const utils::Uuid& sequence_id, const GraphOptions& options) const;

    SessionResult<preview::RenderedFrame> render_playback_gpu_frame_with_options(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame, preview::GpuPresentTarget target,
        CancelFlag cancel, const GraphOptions& options) const;
    SessionResult<mlt::timeline::BgraFrame> render_preview_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
        CancelFlag cancel, const GraphOptions& options, double seconds) const;
    SessionResult<preview::RenderedFrame> render_preview_gpu_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
        const GraphOptions& options, double seconds) const;
    SessionResult<mlt::timeline::BgraFrame> render_motion_preview_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
        CancelFlag cancel, const GraphOptions& options, double seconds) const;
    SessionResult<preview::RenderedFrame> render_motion_gpu_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
        const GraphOptions& options, double seconds) const;
    SessionResult<mlt::timeline::BgraFrame> render_shared_playback_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t width, std::uint32_t height,
        CancelFlag cancel, const GraphOptions& options, double seconds) const;
    SessionResult<preview::RenderedFrame> render_shared_playback_gpu_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
        const GraphOptions& options, double seconds) const;

    // The lane first when it holds the graph; on any lane failure the
    // effects or bypass session answers instead.
    SessionResult<SpatialCut> cut_spatial_sources(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                  const GraphOptions& options, std::uint32_t frame,
                                                  SpatialCutRequest request) const;

    SessionResult<void> invalidate_sequence(const utils::Uuid& sequence_id) const;
    SessionResult<void> invalidate_all() const;

    // Frame capture compiles on these directly; the playback cache primes
    // lane sessions directly.
    const MltSessionManager& effects() const { return effects_; }
    const MltSessionManager& bypass() const { return bypass_; }
    const MltSessionManager& motion() const { return motion_; }
    const MltSessionManager& effects_lane() const { return effects_lane_; }
    const MltSessionManager& bypass_lane() const { return bypass_lane_; }
    const MltSessionManager& preview_session(const GraphOptions& options) const;
    const MltSessionManager& lane_session(const GraphOptions& options) const;
    LaneIdentity& lane_identity(const GraphOptions& options) const;

private:
    // Dropped in member order, each shutting its worker down.
    MltSessionManager effects_;
    MltSessionManager bypass_;
    MltSessionManager motion_;
    MltSessionManager effects_lane_;
    MltSessionManager bypass_lane_;
    // Boxed so the manager can move while the locks stay put.
    std::unique_ptr<LaneIdentity> bypass_identity_;
    std::unique_ptr<LaneIdentity> effects_identity_;
};

}  // namespace tavik::mlt_engine::session
