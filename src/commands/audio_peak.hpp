#pragma once
// The sample peak of a range of a project media item, in dBFS, from which
// the page computes a peak-normalising gain.

#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::audio_peak {

// The peak of [start_secs, end_secs) of the item at `path`: refused for an
// item without audio, an empty range (never the whole item) and a range in
// digital silence; waits at most 30 s for an analysis slot.
runtime::Task<Result<double>> analyze_audio_peak(std::shared_ptr<state::app::AppState> state,
                                                 std::shared_ptr<const mlt::MltRuntime> runtime, std::string path,
                                                 double start_secs, double end_secs);

// Binds `analyze_audio_peak` to the calling window's session.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::audio_peak
