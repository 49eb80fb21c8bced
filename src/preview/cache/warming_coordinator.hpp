#pragma once
// Program cache warming: renders program frames ahead of need into the MLT
// frame cache. Background warming (frames around the playhead, transition
// frames first) and segment prerendering (every frame of the five-second
// segments near the playhead; the page waits) share one latest-request slot
// and one worker task, which runs one request at a time. A new request
// cancels the one being worked on; every frame is re-validated against
// edits and cache invalidations; completed segments are recorded in the
// foreground window's prerender coverage.
//
// Lock order: a window's "mlt_prerender_coverage", then WORK, then PROFILE.
// The frame cache lock is taken alone, only to copy the disk handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mlt_engine/frame/frame_input.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "runtime/runtime.hpp"
#include "state/app/prerender_coverage.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::mlt_engine::frame_cache {
class MltFrameDisk;
}

namespace tavik::commands::cache {

// The page's commands.
runtime::Task<Result<void>> set_program_cache_warming(platform::AppHandle* app, std::optional<std::string> sequence_id,
                                                      double time_secs, bool preview_effects_enabled);
runtime::Task<Result<void>> prerender_segments(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                               std::string sequence_id, double time_secs,
                                               std::optional<std::uint64_t> radius);
runtime::Task<Result<bool>> park_program_decoders(platform::AppHandle* app, std::string sequence_id, double time_secs,
                                                  bool preview_effects_enabled);

// Stops the request being worked on and drops the waiting one. Any thread.
void cancel_program_cache_warming();

// True while the foreground window's sequence version and generation are
// still those the input was captured under.
bool generation_is_current(const platform::AppHandle& app, const mlt_frame::MltFrameInput& input);

// Makes room on the frame volume for `needed` bytes, keeping the reserve
// free, while `still_wanted` holds.
Result<void> ensure_warming_disk_space(std::uint64_t needed, const mlt_engine::frame_cache::MltFrameDisk& disk,
                                       const std::function<bool()>& still_wanted);

// True while a worker serves the slot (tests wait for it to end).
bool program_cache_warming_running();
// True while a request waits for the worker (tests order their requests by it).
bool program_cache_warming_waiting();

// What warming reaches outside itself. The defaults talk to the real
// capture, frame runs, frame cache and volume; tests put fakes in.
class WarmRun {
public:
    virtual ~WarmRun() = default;
    virtual Result<mlt_engine::MltFrameCacheKey> warm_at_index(platform::AppHandle* app, std::uint32_t index) = 0;
};

struct DiskFigures {
    std::uint64_t available = 0;  // bytes free to unprivileged users on the frame volume
    std::uint64_t used = 0;       // bytes the disk tier holds
    std::uint64_t budget = 0;     // what the frame folder may use
};

struct WarmingServices {
    std::function<runtime::Task<Result<mlt_frame::MltFrameInput>>(platform::AppHandle*, utils::Uuid, bool)> capture;
    std::function<Result<std::unique_ptr<WarmRun>>(const mlt_frame::MltFrameInput&)> new_run;
    std::function<Result<bool>(platform::AppHandle*, const mlt_frame::MltFrameInput&, std::uint32_t)> park;
    // Whether the window's disk handle claims its folder or owns its store.
    std::function<bool(state::app::AppState&)> disk_owned;
    std::function<Result<DiskFigures>(state::app::AppState&)> disk_figures;
    std::function<state::app::SharedPrerenderCoverage(state::app::AppState&)> coverage;
    // Sends the foreground window's cache status to the pages.
    std::function<runtime::Task<void>(platform::AppHandle*)> emit_status;
};

WarmingServices default_warming_services();
// Replaces the services process-wide; answers the previous ones.
WarmingServices set_warming_services(WarmingServices services);

}  // namespace tavik::commands::cache
