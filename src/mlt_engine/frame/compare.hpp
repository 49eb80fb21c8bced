#pragma once
// Both pictures of the Program monitor's compare wipe at one time: the
// program without effects and with them, rendered concurrently from one
// captured input at the same frame index, and handed out only if the
// project did not change while they rendered (three attempts).
//
//   auto pair = co_await render_mlt_compare_frames(app, id, 2.0, version, cancel, false);
//   if (pair && *pair) wipe((*pair)->effects_off, (*pair)->effects_on, split);

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "mlt_engine/frame/frame_input.hpp"
#include "mlt_engine/frame/frame_run.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::mlt_frame::compare {

struct MltCompareFrames {
    MltCachedFrame effects_off;
    MltCachedFrame effects_on;
};

// Nothing (no error) when no pair is available now: the capture found no
// input, or, with `non_blocking`, a busy lock kept the capture or the
// currency check from answering.
runtime::Task<Result<std::optional<MltCompareFrames>>> render_mlt_compare_frames(
    platform::AppHandle* app, utils::Uuid sequence_id, double time_secs, std::uint64_t expected_generation,
    std::shared_ptr<std::atomic<bool>> cancel, bool non_blocking);

// One frame of `input` at `index`, rendered by a frame run on the blocking
// pool.
runtime::Task<Result<MltCachedFrame>> render_input_at_index(platform::AppHandle* app, MltFrameInput input,
                                                            std::uint32_t index);

}  // namespace tavik::commands::mlt_frame::compare
