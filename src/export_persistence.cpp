#include "export_persistence.hpp"

namespace tavik::export_persistence {

runtime::Task<Result<void>> save_render_queue(platform::AppHandle&, std::shared_ptr<state::app::AppState>) {
    co_return Result<void>{};
}

}  // namespace tavik::export_persistence
