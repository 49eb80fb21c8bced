#pragma once
// Bodies of the work that commands hand to the blocking pool because it
// waits on MLT, on a render worker or on the frame cache: an observed MLT
// export, a batch of scene-detection samples, removing the session frames
// from the frame cache, and dropping the program and frame-session graphs
// when a project closes. Each runs once on a blocking-pool thread; the
// command that starts it owns its arguments and its reply.
//
//   auto done = co_await runtime::spawn_blocking([=] { return clear_session_frames(cache); });

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/request.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/guarded.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state {
class ManagedState;
}

namespace tavik::mlt_engine {

class MltFrameCache;

namespace blocking_tasks {

// The operations that export through MLT under observation, each named in
// the diagnostics as "linkVideoJoin", "watchProxy", "referenceFit" or
// "describeProxy".
enum class ObservedExport { LinkVideoJoin, WatchProxy, ReferenceFit, DescribeProxy };
const char* operation_name(ObservedExport operation);

// Compiles `spec` and exports it to `output` with `options`, as a `Proxy`
// session and a `Proxy` operation of `diagnostics` for as long as it runs;
// the operation records the outcome (a cancelled export as cancelled). The
// error of the failing step otherwise; nothing is exported when the compile
// fails.
std::expected<void, mlt::MltError> observed_export(const mlt::MltRuntime& runtime, const MltDiagnostics& diagnostics,
                                                   ObservedExport operation, const mlt::timeline::TimelineSpec& spec,
                                                   const std::filesystem::path& output,
                                                   const mlt::timeline::ExportOptions& options);

// The sample frames of scene-change detection at `times`, rendered by the
// thumbnail worker at the source's own size; the client goes with the task.
session::MediaResult<std::vector<mlt::timeline::BgraFrame>> scene_samples(session::MltThumbnailClient client,
                                                                          types::MediaItem media,
                                                                          std::vector<double> times);

// Empties the frame cache's memory tier and deletes this run's session frame
// files. The cache lock is held only to clear the memory tier and copy the
// disk handle; files go outside it. A failed removal is only logged.
void clear_session_frames(runtime::BlockingLocked<MltFrameCache>& cache);

// Drops every graph of the program graph session, or of the frame session.
// Their managers are registered at start-up; one that is not is a
// programming error (a panic that ends the task).
session::SessionResult<void> release_program_graphs(const state::ManagedState& managed);
session::SessionResult<void> release_frame_session_graphs(const state::ManagedState& managed);

}  // namespace blocking_tasks
}  // namespace tavik::mlt_engine
