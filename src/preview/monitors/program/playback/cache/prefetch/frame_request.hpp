#pragma once
// One playback frame rendered through the program graph's playback lane: on
// the GPU into a present lease, or on the CPU at the playback output size.
// Startup warming and the render-ahead worker both render this way.
//
//   PlaybackFrameRequest request{stop, cache.sequence_uuid(), cache.revision(), 1920, 1080, 48, bytes};
//   auto ready = request.render(app, std::nullopt);   // a CPU frame

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "preview/monitors/program/playback/cache/gpu_ready.hpp"
#include "mlt_engine/frame_cache/memory_tier.hpp"
#include "mlt_engine/session/graph_options.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "preview/gpu_present_pool.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::mlt_engine::session {
class MltFrameSessionManager;
}

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

// A frame left in its present lease, ready to be queued.
struct GpuResidentReady {
    std::unique_ptr<preview::GpuPresentLease> lease;
    std::uint32_t frame_index = 0;
    GpuRenderIdentity identity;
};

using ReadyFrame = std::variant<GpuResidentReady, mlt_engine::frame_cache::SharedFrame>;

// The compile options named by the six playback variant bytes.
mlt_engine::session::GraphOptions playback_graph_options(const std::array<std::uint8_t, 6>& variant);

struct PlaybackFrameRequest {
    std::shared_ptr<std::atomic<bool>> cancel;
    utils::Uuid sequence;
    std::uint64_t revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame = 0;
    std::array<std::uint8_t, 6> variant{};

    // With a lease: rendered into it (a CPU answer releases the lease).
    // Without: a CPU frame at the request's size.
    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render(
        platform::AppHandle& app, std::optional<preview::GpuPresentLease> lease) const;
    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render_with(
        const mlt_engine::session::MltFrameSessionManager& frames,
        std::optional<preview::GpuPresentLease> lease) const;
};

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
