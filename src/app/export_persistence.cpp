#include "export_persistence.hpp"

#include "commands/export_persistence.hpp"

namespace tavik::export_persistence {

void restore_on_startup(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state) {
    commands::export_persistence::restore_on_startup(&app, state);
}

runtime::Task<Result<void>> save_render_queue(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state) {
    co_return co_await commands::export_persistence::save_render_queue(&app, std::move(state));
}

}  // namespace tavik::export_persistence
