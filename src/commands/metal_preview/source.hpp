#pragma once
// The Source monitor's commands: placing its native view over the page,
// clearing it, scrubbing one media item or HTML graphic, and playing it on
// the Source playback thread, with what the page may leave to the back end.
//
//   source_metal_scrub(app, state, "/m/a.mov", 1.5, false)   // null; frames only while latest
//   start_source_playback(app, "/m/a.mov", 0.0, false)       // true: the native loop presents
//   get_source_playback_status(0.5, 2.0)                     // status; loops 0.5 s to 2 s
//
// Geometry runs on the main thread and is only logged; scrubs and playback
// fail with PlaybackError texts.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/source/playback_reply.hpp"
#include "base/error.hpp"
#include "preview/state_types.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::source {

using Outcome = std::expected<void, std::string>;

// The back end plays the source monitor's audio and drives its meter.
struct SourcePlaybackCapabilities {
    bool backend_owns_audio = true;
    bool backend_owns_meter = true;
};

SourcePlaybackCapabilities get_source_playback_capabilities();

// ---- Geometry and clearing ----

// The Source monitor always renders at full resolution: `resolution_scale`
// becomes 1. Posts the update to the main thread and answers at once; the
// first update creates the Source view, hidden until it has painted.
Outcome update_source_preview_bounds(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                     preview::PreviewBounds bounds);
// Only moves the view; nothing is created or shown.
Outcome update_source_preview_frame(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                    preview::PreviewBounds bounds);
// Paints the Source surface black (nothing before it exists);
// "clear source surface failed: {}".
runtime::Task<Outcome> clear_source_surface(std::shared_ptr<preview::MetalPreviewState> state);
// Posts a main-thread job that shows the Source view once it has painted;
// never waits.
void ensure_source_attached(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state);

// ---- Scrubbing ----

// Shows the frame of `media_path` at `time_secs` if no newer request came
// meanwhile. Superseded, cancelled and declined requests answer success.
runtime::Task<Result<void>> source_metal_scrub(platform::AppHandle& app,
                                               std::shared_ptr<preview::MetalPreviewState> state,
                                               std::string media_path, double time_secs, bool exact);

// ---- Playback ----

// Starts the renderer (a graphic clock, or the Source render session),
// then a session of the playback loop; false when the loop's thread cannot
// start (the renderer then plays without frames being presented).
runtime::Task<Result<bool>> start_source_playback(platform::AppHandle& app, std::string media_path, double time_secs,
                                                  bool resume);
// Ends the loop's session first, then the renderer; where it stopped.
runtime::Task<Result<std::optional<double>>> stop_source_playback(platform::AppHandle& app, std::string media_path);
// Looping is the loop's own business: accepted, always false.
bool restart_source_playback(const std::string& media_path, double time_secs);
// The page drives playback itself: one pull, its frame presented directly.
runtime::Task<Result<SourcePlaybackPullReply>> pull_source_playback_frame(
    platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state, std::string media_path);
// Sets the loop range (both bounds needed, start < end) and answers the
// loop's status.
Result<SourcePlaybackStatusReply> get_source_playback_status(std::optional<double> loop_start,
                                                             std::optional<double> loop_end);

// Binds the Source monitor's commands.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::source

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::source::SourcePlaybackCapabilities>
    : tavik::json::Record<tavik::commands::metal_preview::source::SourcePlaybackCapabilities,
                          "SourcePlaybackCapabilities"> {
    using T = tavik::commands::metal_preview::source::SourcePlaybackCapabilities;
    static constexpr auto fields = std::tuple{
        field<"backendOwnsAudio">(&T::backend_owns_audio),
        field<"backendOwnsMeter">(&T::backend_owns_meter),
    };
};

// Compiled once, in source.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::source::SourcePlaybackCapabilities);
