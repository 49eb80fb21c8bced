#include "preview/monitors/program/mlt_path/shared_playback.hpp"

#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

// Ends when the render stage stops it or once the request's cancellation was
// seen; it never holds a lock, it only reads two flags and writes one.
runtime::Task<void> watch(std::function<preview::PreviewMode()> current_mode, SharedFlag request_cancel,
                          SharedFlag render_cancel, SharedFlag stop) {
    while (true) {
        if (stop->load(std::memory_order_acquire)) co_return;
        if (request_cancel && request_cancel->load(std::memory_order_acquire)) {
            // During playback the frame still finishes: playback may be
            // waiting for this very graph's next frame.
            if (!current_mode().is_playback()) render_cancel->store(true, std::memory_order_release);
            co_return;
        }
        co_await runtime::sleep_for(kSharedPlaybackPoll);
    }
}

}  // namespace

SharedPlaybackFlags cancel_unless_playback_with(std::function<preview::PreviewMode()> current_mode,
                                                SharedFlag request_cancel) {
    SharedPlaybackFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    runtime::spawn(watch(std::move(current_mode), std::move(request_cancel), flags.render_cancel, flags.stop));
    return flags;
}

SharedPlaybackFlags cancel_unless_playback(platform::AppHandle& app, SharedFlag request_cancel) {
    std::shared_ptr<preview::MetalPreviewState> preview = app.managed().get<preview::MetalPreviewState>();
    auto mode = [preview = std::move(preview)] {
        // Without monitors nothing plays.
        return preview ? preview->scheduler().current_mode() : preview::PreviewMode::paused();
    };
    return cancel_unless_playback_with(std::move(mode), std::move(request_cancel));
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
