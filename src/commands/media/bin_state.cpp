#include "commands/media/bin_state.hpp"

#include <mutex>

#include "state/app/app_state.hpp"

namespace tavik::commands::media {

namespace {
std::mutex seam_mutex;
bin_state::Persist installed_persist;
}  // namespace

Result<void> bin_state::persist(const types::ProjectState& project, std::string_view reason) {
    Persist step;
    {
        std::lock_guard lock(seam_mutex);
        step = installed_persist;
    }
    return step ? step(project, reason) : Result<void>{};
}

void bin_state::set_persist(Persist persist) {
    std::lock_guard lock(seam_mutex);
    installed_persist = std::move(persist);
}

runtime::Task<Result<void>> bin_state::persist(state::app::AppState& state, const types::ProjectState& project,
                                               std::string reason) {
    bool has_project_id = false;
    {
        auto id = co_await state.project.project_id.read();
        has_project_id = id->has_value();
    }
    if (!has_project_id) co_return Result<void>{};
    const auto catalog = state.project.local_catalog.get();
    if (!catalog || !catalog->available()) {
        co_return std::unexpected(TavikError::internal("Media Bin catalog is unavailable"));
    }
    co_return persist(project, reason);
}

}  // namespace tavik::commands::media
