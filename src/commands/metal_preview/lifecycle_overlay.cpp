#include "commands/metal_preview/lifecycle_overlay.hpp"

#include <chrono>

#include <fmt/format.h>

#include "commands/metal_preview/surface_sync.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::lifecycle_overlay {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::lifecycle_overlay";

using Clock = std::chrono::steady_clock;

std::optional<preview::PageRect> page_rect(const std::optional<RectArg>& rect) {
    if (!rect) return std::nullopt;
    return rect->values;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Every handler reads the application handle and the preview state first;
// the JSON arguments follow in the command's order.
struct Common {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<preview::MetalPreviewState> state;
};

std::expected<Common, std::string> common_args(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) return std::unexpected(std::move(app.error().message));
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) return std::unexpected(std::move(state.error().message));
    return Common{*app, std::move(*state)};
}

runtime::Task<ipc::Answer> viewport_call(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto scale = ipc::json_arg<float>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto pan_x = ipc::json_arg<float>(call, "panX");
    if (!pan_x) co_return ipc::message_failure(pan_x.error().message);
    auto pan_y = ipc::json_arg<float>(call, "panY");
    if (!pan_y) co_return ipc::message_failure(pan_y.error().message);
    set_preview_viewport(**state, *scale, *pan_x, *pan_y);
    co_return ipc::null_answer();
}

runtime::Task<ipc::Answer> guide_call(const ipc::IpcCall& call) {
    auto common = common_args(call);
    if (!common) co_return ipc::message_failure(common.error());
    auto monitor = ipc::json_arg<std::string>(call, "monitor");
    if (!monitor) co_return ipc::message_failure(monitor.error().message);
    auto safe_frame = ipc::optional_json_arg<RectArg>(call, "safeFrame");
    if (!safe_frame) co_return ipc::message_failure(safe_frame.error().message);
    auto guides_frame = ipc::optional_json_arg<RectArg>(call, "guidesFrame");
    if (!guides_frame) co_return ipc::message_failure(guides_frame.error().message);
    auto guides_h = ipc::json_arg<std::vector<double>>(call, "guidesH");
    if (!guides_h) co_return ipc::message_failure(guides_h.error().message);
    auto guides_v = ipc::json_arg<std::vector<double>>(call, "guidesV");
    if (!guides_v) co_return ipc::message_failure(guides_v.error().message);
    auto seq_frame = ipc::optional_json_arg<RectArg>(call, "seqFrame");
    if (!seq_frame) co_return ipc::message_failure(seq_frame.error().message);
    update_metal_guide_overlay(
        *common->app, std::move(common->state), std::move(*monitor),
        guide_overlay_of(*safe_frame, *guides_frame, std::move(*guides_h), std::move(*guides_v), *seq_frame));
    co_return ipc::null_answer();
}

runtime::Task<ipc::Answer> drag_call(const ipc::IpcCall& call) {
    auto common = common_args(call);
    if (!common) co_return ipc::message_failure(common.error());
    auto monitor = ipc::json_arg<std::string>(call, "monitor");
    if (!monitor) co_return ipc::message_failure(monitor.error().message);
    auto rect = ipc::optional_json_arg<RectArg>(call, "rect");
    if (!rect) co_return ipc::message_failure(rect.error().message);
    auto chrome = ipc::optional_json_arg<preview::DragChromeSpec>(call, "chrome");
    if (!chrome) co_return ipc::message_failure(chrome.error().message);
    update_metal_drag_overlay(*common->app, std::move(common->state), std::move(*monitor),
                              drag_overlay_of(*rect, std::move(*chrome)));
    co_return ipc::null_answer();
}

runtime::Task<ipc::Answer> mask_call(const ipc::IpcCall& call) {
    auto common = common_args(call);
    if (!common) co_return ipc::message_failure(common.error());
    auto monitor = ipc::json_arg<std::string>(call, "monitor");
    if (!monitor) co_return ipc::message_failure(monitor.error().message);
    auto rects = ipc::json_arg<std::vector<MaskRectArg>>(call, "rects");
    if (!rects) co_return ipc::message_failure(rects.error().message);
    auto dim = ipc::json_arg<bool>(call, "dim");
    if (!dim) co_return ipc::message_failure(dim.error().message);
    std::vector<std::array<double, 5>> holes;
    holes.reserve(rects->size());
    for (const auto& r : *rects) holes.push_back(r.values);
    update_metal_mask(*common->app, std::move(common->state), std::move(*monitor), std::move(holes), *dim);
    co_return ipc::null_answer();
}

}  // namespace

void set_preview_viewport(preview::MetalPreviewState& state, float scale, float pan_x, float pan_y) {
    state.set_viewer_viewport(preview::ViewerViewport{scale, pan_x, pan_y});
    // The viewport is applied by the presentation pass: a paint that would
    // be skipped as "already shown" must run again.
    state.scheduler(preview::Monitor::Program).invalidate_surface();
}

preview::GuideOverlaySpec guide_overlay_of(const std::optional<RectArg>& safe_frame,
                                           const std::optional<RectArg>& guides_frame, std::vector<double> guides_h,
                                           std::vector<double> guides_v, const std::optional<RectArg>& seq_frame) {
    return preview::GuideOverlaySpec{page_rect(safe_frame), page_rect(guides_frame), std::move(guides_h),
                                     std::move(guides_v), page_rect(seq_frame)};
}

std::optional<preview::DragOverlaySpec> drag_overlay_of(const std::optional<RectArg>& rect,
                                                        std::optional<preview::DragChromeSpec> chrome) {
    if (!rect) return std::nullopt;
    return preview::DragOverlaySpec{rect->values, std::move(chrome)};
}

void update_metal_guide_overlay(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                std::string monitor, preview::GuideOverlaySpec spec) {
    app.run_on_main([state = std::move(state), monitor = std::move(monitor), spec = std::move(spec)] {
        if (auto drawn = state->set_guide_overlay(monitor, spec); !drawn) {
            log::error(kLogTarget,
                       fmt::format("update_metal_guide_overlay({}) failed: {}", monitor, drawn.error().to_string()));
        }
    });
}

void update_metal_drag_overlay(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                               std::string monitor, std::optional<preview::DragOverlaySpec> overlay) {
    const auto queued = Clock::now();
    app.run_on_main([state = std::move(state), monitor = std::move(monitor), overlay = std::move(overlay), queued] {
        const auto started = Clock::now();
        if (auto drawn = state->set_drag_overlay(monitor, overlay); !drawn) {
            log::error(kLogTarget,
                       fmt::format("update_metal_drag_overlay({}) failed: {}", monitor, drawn.error().to_string()));
        }
        // The overlay follows every pointer move; the line shows whether
        // the main thread's queue or the drawing is what lags.
        if (preview::scrub_diag_enabled()) {
            preview::scrub_diag::write_diagnostic(fmt::format("drag_overlay queued_ms={:.1f} main_thread_ms={:.1f}",
                                                              ms_between(queued, started),
                                                              ms_between(started, Clock::now())));
        }
    });
}

void update_metal_mask(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                       std::string monitor, std::vector<std::array<double, 5>> rects, bool dim) {
    app.run_on_main([app = &app, state = std::move(state), monitor = std::move(monitor), rects = std::move(rects),
                     dim] {
        auto masked = state->set_mask(monitor, rects, dim);
        if (!masked) {
            log::error(kLogTarget, fmt::format("update_metal_mask({}) failed: {}", monitor, masked.error().to_string()));
            return;
        }
        surface_sync::emit_picture_lost(*app, masked->first, masked->second);
    });
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    for (const auto& [name, handler] : {std::pair{"set_preview_viewport", &viewport_call},
                                        std::pair{"update_metal_guide_overlay", &guide_call},
                                        std::pair{"update_metal_drag_overlay", &drag_call},
                                        std::pair{"update_metal_mask", &mask_call}}) {
        if (auto bound = ipc::register_async_handler(dispatcher, name, handler); !bound) return bound;
    }
    return {};
}

}  // namespace tavik::commands::metal_preview::lifecycle_overlay
