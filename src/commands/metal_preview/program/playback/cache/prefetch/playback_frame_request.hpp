#pragma once
// One playback frame rendered through the program graph's playback lane:
// into a GPU present lease when one is given and the renderer keeps the
// frame on the GPU, else as a CPU frame. Startup warming and the
// render-ahead worker render through it.
//
//   PlaybackFrameRequest request{cancel, uuid, revision, 1920, 1080, 48, playback_variant_bytes(false, true, 1)};
//   auto ready = request.render(app, nullptr);

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>

#include "commands/metal_preview/program/playback/cache/gpu_ready.hpp"
#include "mlt_engine/compiler/compile_options.hpp"
#include "mlt_engine/frame_cache/memory_tier.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class GpuPresentLease;
}

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

// A frame that stayed on the GPU: the lease holds its texture.
struct GpuResidentReady {
    std::unique_ptr<preview::GpuPresentLease> lease;
    std::uint32_t frame_index = 0;
    GpuRenderIdentity identity;
};

using CpuReady = mlt_engine::frame_cache::SharedFrame;

using ReadyFrame = std::variant<GpuResidentReady, CpuReady>;

struct PlaybackFrameRequest {
    std::shared_ptr<std::atomic<bool>> cancel;
    utils::Uuid sequence_uuid;
    std::uint64_t revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_index = 0;
    // proxy mode, the playback marker 1, effects, 0, 0, preview divisor
    std::array<std::uint8_t, 6> variant{};

    // Blocking. A renderer that answers on the CPU releases the lease.
    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render(
        platform::AppHandle& app, std::unique_ptr<preview::GpuPresentLease> lease) const;
};

// The compile options the six variant bytes stand for (the marker sits
// where the captions flag does).
mlt_engine::compiler::MltCompileOptions playback_compile_options(const std::array<std::uint8_t, 6>& variant);

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
