#include "commands/media/bin_state.hpp"

#include <mutex>

namespace tavik::commands::media {

namespace {
std::mutex seam_mutex;
bin_state::Persist installed_persist;
media_index::PersistAfterMove installed_after_move;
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

Result<void> media_index::persist_media_index_after_move(const types::ProjectState& project) {
    PersistAfterMove step;
    {
        std::lock_guard lock(seam_mutex);
        step = installed_after_move;
    }
    return step ? step(project) : Result<void>{};
}

void media_index::set_persist_after_move(PersistAfterMove persist) {
    std::lock_guard lock(seam_mutex);
    installed_after_move = std::move(persist);
}

}  // namespace tavik::commands::media
