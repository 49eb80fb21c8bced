#pragma once
// Everything a window holds about the project open in it. Each field has its
// own lock; there is no lock around the domain as a whole.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "state/text_file_watcher.hpp"
#include "types/entry_layout_stamp.hpp"
#include "runtime/guarded.hpp"
#include "state/auto_save.hpp"
#include "state/git_repo.hpp"
#include "state/lifecycle_hold.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_watcher.hpp"
#include "state/timeline_journal.hpp"
#include "state/undo.hpp"
#include "state/workspace_watcher.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::app {

// How the open project is stored on disk.
enum class ProjectStorageMode : std::uint8_t {
    InlineWorkspace = 0,  // a workspace whose entry file holds everything
    SplitWorkspace = 1,   // a workspace split into several files
    CorruptSplit = 2,     // a split workspace found damaged
    LegacySingle = 3,     // a legacy single-file project
};

// The variant's name; "None" for no mode.
std::string_view debug_text(std::optional<ProjectStorageMode> mode);

// What the workspace writer last wrote at one path: the text's fingerprint,
// and the file's size and modification time right after its rename, so an
// unchanged text is skipped only while the file on disk is still that one.
struct WrittenFile {
    std::uint64_t fingerprint = 0;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
};

// When a save's history commit was made and which commit it is: a later
// save amends it only while it is recent and still the store's HEAD.
struct LastSaveCommit {
    std::chrono::steady_clock::time_point at;
    std::string id;
};

class ProjectDomain {
public:
    ProjectDomain(types::ProjectState project, std::size_t undo_limit);
    ProjectDomain(const ProjectDomain&) = delete;
    ProjectDomain& operator=(const ProjectDomain&) = delete;

    runtime::RwLocked<types::ProjectState> project;
    // True while the window has a project open (set when one is installed).
    runtime::RwLocked<bool> project_open{false};
    runtime::RwLocked<std::optional<types::project_model::ProjectId>> project_id;
    runtime::RwLocked<std::optional<ProjectStorageMode>> storage_mode;
    // The entry files' layout as last verified by open or save.
    runtime::MutexLocked<std::optional<commands::project::EntryLayoutStamp>> entry_layout_stamp;
    std::shared_ptr<LifecycleLock> lifecycle = LifecycleLock::make();
    std::shared_ptr<DirtyFiles> dirty = std::make_shared<DirtyFiles>();
    runtime::MutexLocked<UndoStack> undo;
    runtime::RwLocked<std::shared_ptr<GitRepo>> git_repo;  // null until opened
    // The last history commit a save of the open project made; none until
    // its first save commits. Saves read it to decide whether to amend.
    runtime::MutexLocked<std::optional<LastSaveCommit>> last_commit;
    // The workspace writer's record of the files it wrote, by absolute path;
    // emptied whenever the window's project is replaced.
    runtime::MutexLocked<std::map<std::filesystem::path, WrittenFile>> written_files;
    runtime::BlockingLocked<std::optional<ProjectWatcher>> project_watcher{"project watcher"};
    runtime::RwLocked<std::shared_ptr<WorkspaceWatcher>> workspace_watcher;  // null when none
    AutoSaveState auto_save;
    commands::media::TextFileWatcher text_file_watcher;
    runtime::SetOnce<LocalProjectCatalog> local_catalog;
    runtime::RwLocked<std::map<utils::Uuid, types::MediaItem>> media_by_id;
    // Titles of generated media files the page knows, by canonical path;
    // the import names its copies of those files after them.
    runtime::RwLocked<std::map<std::filesystem::path, std::string>> generated_names;
    // Held for a whole Project Sync enable, flush, team configuration or
    // conflict resolution, so one of them at a time works on the project.
    runtime::AsyncMutex project_sync;

    // Sets the storage mode, then forgets the verified entry layout so the
    // next layout check starts afresh.
    runtime::Task<void> install_storage_mode(ProjectStorageMode mode);

    // The journal, locked for one short call.
    runtime::BlockingLocked<TimelineJournal>::Ref timeline_journal() { return timeline_journal_.lock(); }

private:
    runtime::BlockingLocked<TimelineJournal> timeline_journal_{"timeline journal"};
};

}  // namespace tavik::state::app
