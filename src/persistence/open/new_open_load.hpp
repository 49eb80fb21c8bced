#pragma once
// Loading a project folder from disk into a project document, by the kind of
// folder it is: a folder without project data first becomes a fresh
// workspace, a multi-file workspace is read as it stands. The storage layout
// of the entry file is reported, never judged: a damaged split workspace
// loads like any other and the caller decides what to offer. Nothing here is
// installed into a window and no project lock is taken.
//
//   auto opened = co_await load_by_kind(folder);   // OpenedProject or error
//   window.install(std::move(opened->project), opened->storage_mode);

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

// A project read from a folder (or rebuilt from the catalogue for a folder),
// ready for the open road to install.
struct OpenedProject {
    types::ProjectState project;
    std::string project_path;  // the folder as text, invalid UTF-8 replaced
    std::filesystem::path workspace_root;
    bool server_linked = false;  // .tavik/meta.json holds a server link
    // As detected from .tavik/project.tavik: inline, split or corrupt split.
    state::app::ProjectStorageMode storage_mode = state::app::ProjectStorageMode::InlineWorkspace;
    // Rebuilt from the catalogue: the Timeline head and the path bindings
    // already applied to `project`. While the catalogue still holds both,
    // the open road need not load and apply that revision a second time.
    struct AppliedTimeline {
        state::local_project_repository::LocalDocumentHead head;
        std::vector<state::local_project_repository::ProjectPathBinding> bindings;
    };
    std::optional<AppliedTimeline> applied_timeline;
};

// Io "Open a project folder, not a file: {}" for anything but a directory
// (links followed); the refusal of a pending canvas that this profile cannot
// heal; the classification errors of classify_folder; the errors of
// initialize_workspace for a folder without .tavik; then those of
// load_multifile_workspace. A sidecar made here stays when loading fails.
runtime::Task<Result<OpenedProject>> load_by_kind(std::filesystem::path folder);

// Reads the workspace at `root`: the layout detector's error first (before
// anything else is read); ProjectCorrupted "Failed to load workspace: {}";
// the media bin index overlay's error. Blocking.
Result<OpenedProject> load_multifile_workspace(const std::filesystem::path& root);

// Whether .tavik/meta.json under `root` holds a server link. A missing or
// unreadable file is "no"; a malformed one logs a warning and is "no".
// Blocking; never fails.
bool detect_server_link(const std::filesystem::path& root);

}  // namespace tavik::commands::project
