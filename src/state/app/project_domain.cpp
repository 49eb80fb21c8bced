#include "state/app/project_domain.hpp"

namespace tavik::state::app {

std::string_view debug_text(std::optional<ProjectStorageMode> mode) {
    if (!mode) return "None";
    switch (*mode) {
        case ProjectStorageMode::InlineWorkspace: return "InlineWorkspace";
        case ProjectStorageMode::SplitWorkspace: return "SplitWorkspace";
        case ProjectStorageMode::CorruptSplit: return "CorruptSplit";
        case ProjectStorageMode::LegacySingle: return "LegacySingle";
    }
    return "None";
}

ProjectDomain::ProjectDomain(types::ProjectState project_state, std::size_t undo_limit)
    : project(std::move(project_state)), undo(UndoStack(undo_limit, dirty->wake())) {}

runtime::Task<void> ProjectDomain::install_storage_mode(ProjectStorageMode mode) {
    {
        auto held = co_await storage_mode.write();
        *held = mode;
    }
    auto stamp = co_await entry_layout_stamp.lock();
    stamp->reset();
}

}  // namespace tavik::state::app
