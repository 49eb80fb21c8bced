#include "commands/project/canvas_materialization.hpp"

namespace tavik::commands::project::canvas_materialization {

runtime::Task<Result<void>> reject_pending_canvas_export(state::app::AppState& /*state*/) {
    co_return Result<void>{};
}

}  // namespace tavik::commands::project::canvas_materialization
