#pragma once
// What the render stage calls of the rest of the application, as one set of
// functions: the sessions, the compile, the present slots, the frame cache,
// the paints and the records. `app_render_services` wires the application's;
// tests hand in their own to drive each branch without MLT or a GPU.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "preview/monitors/program/mlt_cache.hpp"
#include "preview/monitors/program/mlt_paint.hpp"
#include "preview/monitors/program/mlt_path/compile.hpp"
#include "preview/monitors/program/mlt_path/gpu_present.hpp"
#include "preview/monitors/program/mlt_path/render_plan.hpp"
#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/mlt_path/shared_playback.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "preview/gpu_present_pool.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// One render on a lane's session.
struct RenderJob {
    ScrubGraphLane lane = ScrubGraphLane::Preview;
    utils::Uuid graph_id;
    // The ticket's revision.
    std::uint64_t revision = 0;
    RenderSize size;
    SharedFlag cancel;
    mlt_engine::compiler::MltCompileOptions options;
    double time = 0;
};

// The session drew the frame into the lease's slot. A resident frame
// without a lease is a session fault the stage reports.
struct GpuRendered {
    std::optional<tavik::preview::GpuPresentLease> lease;
    tavik::preview::GpuSlotFrame slot;
};
// The session suppressed the frame.
struct RenderSuppressed {};

using RenderOutcome = std::variant<SharedBgraFrame, GpuRendered, RenderSuppressed, mlt_engine::session::MltSessionError>;

// Where a settled frame goes in the frame cache.
struct StoreRequest {
    platform::AppHandle* app = nullptr;
    CacheStampPair stamp;
    mlt_engine::MltFrameCacheKey key;
    SharedFlag cancel;
};

struct RenderServices {
    std::function<bool(const utils::Uuid& sequence, const mlt_engine::compiler::MltCompileOptions& options)>
        playback_graph_accepts;
    std::function<SharedPlaybackFlags(SharedFlag request_cancel)> cancel_unless_playback;
    std::function<runtime::Task<Result<std::optional<GraphTicket>>>(CompileGraphInputs inputs)> compile_graph;
    std::function<std::uint8_t()> motion_preview_divisor;
    std::function<std::optional<tavik::preview::GpuPresentLease>(std::uint32_t width, std::uint32_t height)> acquire_lease;
    // Both run on the blocking pool.
    std::function<void(std::chrono::steady_clock::time_point deadline)> wait_for_gpu_presents;
    std::function<RenderOutcome(const RenderJob& job, std::optional<tavik::preview::GpuPresentLease> lease)> render;
    // Never waits.
    std::function<bool(const mlt_cache::CurrentCheck& check)> request_is_current;
    std::function<void(const StoreRequest& store, SharedBgraFrame frame)> store_frame;
    std::function<void(const StoreRequest& store, SharedBgraFrame frame)> store_superseded;
    std::function<runtime::Task<Result<bool>>(mlt_paint::MltPaintRequest request)> paint;
    std::function<runtime::Task<Result<bool>>(GpuPaintRequest request)> paint_gpu;
    std::function<void(commands::mlt_frame::presented::PresentedProgramFrame frame)> publish;
    // The path's performance samples and paint trace line.
    std::function<void(std::string_view path_label)> record;
};

// The application's: the frame sessions, `compile_graph`, the Program
// present slots, the frame cache and the paints of the scrub path.
RenderServices app_render_services(platform::AppHandle& app, const ProgramScrubRequest& request,
                                   std::chrono::steady_clock::time_point request_start,
                                   std::chrono::steady_clock::time_point lookup_start);

}  // namespace tavik::commands::metal_preview::program::mlt_path
