#pragma once
// Canvas revisions whose portable files are still to be written. Exports of
// a project's timeline refuse to run while one is pending, since the files
// they would describe are not yet on disk.

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::canvas_materialization {

// Nothing when no canvas revision of the window's project is waiting for
// its portable files. Nothing writes that marker yet, so this always passes.
runtime::Task<Result<void>> reject_pending_canvas_export(state::app::AppState& state);

}  // namespace tavik::commands::project::canvas_materialization
