#pragma once
// Restoring the existing scrub cache of a sequence around a time. Requests
// go through a latest-request slot of their own and one worker task; the
// page never waits and failures are only logged. Separate from program
// cache warming: neither cancels the other, and restoring takes no render
// permit.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mlt_engine/frame/frame_input.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::cache {

runtime::Task<Result<void>> restore_program_scrub_cache(platform::AppHandle* app,
                                                        std::optional<std::string> sequence_id, double time_secs,
                                                        bool preview_effects_enabled);

// The blocking restoration step: given the input (carrying the request's
// cancel flag) and the restore window's frames in order.
Result<void> restore_input(platform::AppHandle* app, const mlt_frame::MltFrameInput& input,
                           const std::vector<std::uint32_t>& frames);

// True while the restore worker serves its slot (tests wait for it to end).
bool scrub_cache_restore_running();

// What restoring reaches outside itself; tests put fakes in.
struct RestoreServices {
    std::function<runtime::Task<Result<mlt_frame::MltFrameInput>>(platform::AppHandle*, utils::Uuid, bool)> capture;
    std::function<Result<void>(platform::AppHandle*, const mlt_frame::MltFrameInput&,
                               const std::vector<std::uint32_t>&)>
        restore;
};

RestoreServices default_restore_services();
// Replaces the services process-wide; answers the previous ones.
RestoreServices set_restore_services(RestoreServices services);

}  // namespace tavik::commands::cache
