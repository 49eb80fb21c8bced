#pragma once
// One compare frame on the Program monitor: the sequence with effects off
// left of the split and with effects on right of it. Two callers: the
// `metal_scrub` command, which waits for the locks it needs, and the
// playback loop, which sets `try_only` so a busy project or proxy-mode lock
// makes the frame come out unpainted instead of stalling playback.
//
//   auto painted = co_await run_mlt_compare_scrub(app, preview, id, 2.0, 0.5F, false);
//
// Works on the foreground project window, whatever window asked. Nothing
// is published and no scrub trace is recorded unless a frame was painted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/compare/paint.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::compare {

// The two renders the compare scrub does not make itself: both halves of
// the frame (none: no pair now, e.g. a busy lock under `try_only`), and the
// black frame past the end. A services object managed on the application
// handle replaces the application's (tests).
struct CompareServices {
    std::function<runtime::Task<Result<std::optional<CompareFrames>>>(
        platform::AppHandle* app, utils::Uuid sequence_id, double time, std::uint64_t expected_revision,
        std::shared_ptr<std::atomic<bool>> cancel, bool try_only)>
        render_frames;
    std::function<Result<bool>(tavik::preview::MetalPreviewState& preview, std::uint64_t generation, std::uint64_t key)>
        paint_black;
};

// The frame capture's compare render and the Program black paint.
CompareServices app_compare_services();

runtime::Task<Result<bool>> run_mlt_compare_scrub(platform::AppHandle* app,
                                                  std::shared_ptr<tavik::preview::MetalPreviewState> preview,
                                                  std::string sequence_id, double time, float split, bool try_only);

}  // namespace tavik::commands::metal_preview::compare
