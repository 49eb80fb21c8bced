#pragma once
// One scrub render on the frame sessions, run on the blocking pool: into
// memory, or into a Program present slot when the stage holds a lease.

#include <optional>

#include "preview/monitors/program/mlt_path/render_services.hpp"

namespace tavik::mlt_engine::session {
class MltFrameSessionManager;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// By lane: the motion, shared playback or preview render of the sessions.
// A slot the monitor did not let go of in time cannot be written: the frame
// then comes back in memory, and the lease is dropped.
RenderOutcome render_on_session(const mlt_engine::session::MltFrameSessionManager& frames, const RenderJob& job,
                                std::optional<tavik::preview::GpuPresentLease> lease);

}  // namespace tavik::commands::metal_preview::program::mlt_path
