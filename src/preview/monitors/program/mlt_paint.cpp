#include "preview/monitors/program/mlt_paint.hpp"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_paint.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_paint {

namespace {

TavikError playback_error(std::string prefix, const preview::MetalPreviewError& error) {
    return TavikError{error_kind::PlaybackError{std::move(prefix) + error.to_string()}};
}

bool raised(const std::shared_ptr<std::atomic<bool>>& flag) {
    return flag && flag->load(std::memory_order_acquire);
}

// The core takes packed rows; MLT's are packed already, a padded frame is
// packed into `packed` first.
preview::BgraFrameRef packed_ref(const mlt::timeline::BgraFrame& frame, std::vector<std::uint8_t>& packed) {
    const std::span<const std::uint8_t> bytes = frame.bytes.bytes();
    const std::size_t row = std::size_t{frame.width} * 4;
    const auto color = static_cast<preview::DisplayColorSpace>(frame.display_color_space);
    if (frame.stride == 0 || frame.stride == row || frame.height == 0) {
        return {bytes, frame.width, frame.height, color};
    }
    packed.resize(row * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::size_t from = y * frame.stride;
        if (from + row > bytes.size()) {
            packed.resize(y * row);  // a short buffer: the core refuses it by its size
            break;
        }
        std::memcpy(packed.data() + (y * row), bytes.data() + from, row);
    }
    return {packed, frame.width, frame.height, color};
}

}  // namespace

preview::ProgramTextureKey program_texture_key(std::uint64_t paint_token, std::uint64_t sequence_revision,
                                               std::uint64_t cache_epoch, bool use_proxies) {
    return preview::ProgramTextureKey{{paint_token, sequence_revision, cache_epoch},
                                      static_cast<std::uint8_t>(use_proxies)};
}

Result<bool> paint_frame(preview::MetalPreviewState& preview, const preview::BgraFrameRef& frame,
                         const std::optional<preview::ProgramTextureKey>& reuse_key,
                         const std::optional<SourcePresentation>& presentation,
                         std::optional<double> presentation_time) {
    std::expected<bool, preview::MetalPreviewError> shown;
    if (!presentation) {
        shown = preview.render_program_bgra_frame_inner(frame, {frame.width, frame.height}, reuse_key, {}, nullptr,
                                                        presentation_time);
    } else {
        // A presented frame is fitted, moved and graded, so it is not the
        // picture a reuse key names: its pixels go to a pooled upload.
        preview::PresentFrameArgs placement;
        if (presentation->effect_stack) {
            placement.effects = &presentation->effect_stack->lanes;
            placement.effect_count = presentation->effect_stack->count;
        }
        placement.transform = presentation->transform;
        shown = preview.render_program_bgra_frame_inner(
            frame, {presentation->target_width, presentation->target_height}, std::nullopt, placement,
            presentation->color_grade, presentation_time);
    }
    if (shown) return *shown;
    // Captions or titles still being drawn: this frame is not shown, the next paint is.
    if (shown.error().kind() == preview::MetalPreviewError::Kind::OverlayFrameNotReady) return false;
    return std::unexpected(playback_error("MLT program frame upload failed: ", shown.error()));
}

Result<bool> paint_frame(preview::MetalPreviewState& preview, const mlt::timeline::BgraFrame& frame,
                         const std::optional<preview::ProgramTextureKey>& reuse_key,
                         const std::optional<SourcePresentation>& presentation,
                         std::optional<double> presentation_time) {
    std::vector<std::uint8_t> packed;
    return paint_frame(preview, packed_ref(frame, packed), reuse_key, presentation, presentation_time);
}

runtime::Task<Result<bool>> paint_if_current_with_validation(MltPaintRequest request,
                                                             const mlt_engine::frame_cache::DurableSnapshot* durable) {
    // Held across the paint, so a proxy toggle cannot slip in between the
    // validation and the paint.
    auto proxy_mode = co_await request.app_state.playback.proxy_mode.lock();
    const state::app::CacheDomain& cache = request.app_state.cache;
    if (*proxy_mode != request.proxy_mode || raised(request.cancel) ||
        cache.sequence_version() != request.sequence_revision || cache.generation() != request.cache_epoch) {
        co_return false;
    }
    std::optional<preview::ProgramTextureKey> key;
    if (request.reuse_texture) {
        key = program_texture_key(request.paint_token, request.sequence_revision, request.cache_epoch,
                                  request.use_proxies);
    }
    auto confirm = [durable] { return durable == nullptr || durable->is_current(); };
    auto step = [&]() -> Result<bool> {
        return paint_frame(request.preview, request.frame, key, request.source_presentation,
                           request.presentation_time);
    };
    preview::PreviewScheduler& scheduler = request.preview.scheduler();
    Result<bool> painted =
        request.motion
            ? preview::paint_if_motion_current_confirmed(scheduler, request.request_id, request.paint_token, confirm,
                                                         step)
            : preview::paint_if_latest_confirmed(scheduler, request.request_id, request.paint_token, confirm, step);
    co_return painted;
}

runtime::Task<Result<bool>> paint_if_current(MltPaintRequest request) {
    return paint_if_current_with_validation(std::move(request), nullptr);
}

Result<bool> paint_follow_frame(state::app::AppState& app_state, preview::MetalPreviewState& preview,
                                const FollowPaintRequest& follow, const preview::BgraFrameRef& frame,
                                const std::optional<SourcePresentation>& presentation,
                                std::optional<double> presentation_time) {
    if (app_state.cache.sequence_version() != follow.sequence_revision ||
        app_state.cache.generation() != follow.cache_epoch) {
        return false;
    }
    preview::PreviewScheduler& scheduler = preview.scheduler();
    // A renewed playback epoch means playback moved on since the follower
    // was aimed: its frames belong to a picture no longer wanted.
    auto same_epoch = [&] {
        return scheduler.mode_epoch.load(std::memory_order_seq_cst) == follow.playback_epoch;
    };
    auto step = [&]() -> Result<bool> {
        return paint_frame(preview, frame, std::nullopt, presentation, presentation_time);
    };
    return preview::paint_if_latest_confirmed(scheduler, follow.request_id, follow.paint_token, same_epoch, step);
}

Result<bool> paint_black_if_latest(preview::MetalPreviewState& preview, std::uint64_t request_id,
                                   std::uint64_t paint_token) {
    auto step = [&]() -> Result<bool> {
        auto shown = preview.render_solid_color_confirmed(0, 0, 0);
        if (!shown) return std::unexpected(playback_error("Program black present failed: ", shown.error()));
        return *shown;
    };
    return preview::paint_if_latest_confirmed(preview.scheduler(), request_id, paint_token, [] { return true; },
                                              step);
}

}  // namespace tavik::commands::metal_preview::program::mlt_paint
