#include "persistence/open/new_open_install.hpp"

#include <utility>

#include "persistence/save/save_commit.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

// `movable` is `document` when the caller gives it up, else null.
runtime::Task<bool> install(state::app::AppState& state, const types::ProjectState& document,
                            types::ProjectState* movable, types::project_model::ProjectId project_id,
                            state::app::ProjectStorageMode storage_mode, std::optional<fs::path> workspace_root,
                            bool decline_if_open) {
    auto& domain = state.project;
    {
        // Undo history before the document, both held for the whole swap.
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        types::ProjectState* project = &locks.project();
        if (decline_if_open) {
            bool open = false;
            {
                auto flag = co_await domain.project_open.read();
                open = *flag;
            }
            if (open) co_return false;
        }
        locks.history().clear();
        if (movable != nullptr) {
            *project = std::move(*movable);
        } else {
            *project = document;
        }
        // Pending journal entries are edits of the project being replaced; a
        // converted project shares its creation time and would keep them.
        domain.timeline_journal()->clear(*project);
        state.bump_sequence_version();
        co_await domain.install_storage_mode(storage_mode);
        {
            auto flag = co_await domain.project_open.write();
            *flag = true;
        }
        {
            auto id = co_await domain.project_id.write();
            *id = project_id;
        }
    }
    co_await install_git_repo(std::move(workspace_root), state);
    {
        auto last_commit = co_await domain.last_commit.lock();
        *last_commit = std::nullopt;
    }
    {
        auto written = co_await domain.written_files.lock();
        written->clear();
    }
    co_return true;
}

}  // namespace

runtime::Task<bool> install_opened_project(state::app::AppState& state, const types::ProjectState& document,
                                           types::project_model::ProjectId project_id,
                                           state::app::ProjectStorageMode storage_mode,
                                           std::optional<fs::path> workspace_root, bool decline_if_open) {
    co_return co_await install(state, document, nullptr, project_id, storage_mode, std::move(workspace_root),
                               decline_if_open);
}

runtime::Task<bool> install_opened_project(state::app::AppState& state, types::ProjectState&& document,
                                           types::project_model::ProjectId project_id,
                                           state::app::ProjectStorageMode storage_mode,
                                           std::optional<fs::path> workspace_root, bool decline_if_open) {
    co_return co_await install(state, document, &document, project_id, storage_mode, std::move(workspace_root),
                               decline_if_open);
}

}  // namespace tavik::commands::project
