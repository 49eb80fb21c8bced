#pragma once
// The live loudness stream: a background analysis of a range of a project
// media item that sends `loudness:update` after every 100 ms of analysed
// audio, for the page's meters and loudness graphs. One stream exists per
// process; starting one stops the one before, whichever window started it.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::mlt_engine::loudness_analysis {
struct LoudnessAnalysisSnapshot;
}

namespace tavik::commands::loudness_stream {

inline constexpr const char* kLoudnessUpdateEvent = "loudness:update";

// The event's payload: `t`, `lufs_m`, `lufs_s`, `lufs_i`, `lra` and
// `true_peak_dbfs`, absent readings as null.
nlohmann::json loudness_sample(const mlt_engine::loudness_analysis::LoudnessAnalysisSnapshot& snapshot);

// Stops the running stream, then starts one over [source_in, source_out)
// of the item (the whole item for an empty range). An unknown item fails
// before anything is stopped; an item without audio stops the running
// stream and starts none. Answers once the stream is queued.
runtime::Task<Result<void>> start_loudness_stream(platform::AppHandle* app,
                                                  std::shared_ptr<state::app::AppState> state,
                                                  std::shared_ptr<const mlt::MltRuntime> runtime,
                                                  std::string media_id, double source_in, double source_out);

// Cancels the running stream, if any, and waits until it has ended.
runtime::Task<void> stop_loudness_stream();

// Binds `start_loudness_stream` and `stop_loudness_stream`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::loudness_stream
