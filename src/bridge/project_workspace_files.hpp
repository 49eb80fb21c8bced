#pragma once
// The save side of a split workspace: a project as its workspace documents,
// and those documents as the texts a save writes.
//
//   auto set = project_to_workspace_files(project, root);   // or a BridgeError
//   for (auto& [path, text] : print_workspace_files(*set)) write(path, text);
//
// The sidecar and the caption files are written beside these by the save.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_error.hpp"
#include "bridge/workspace_split.hpp"
#include "types/project.hpp"

namespace tavik::bridge {

// Every sequence a `sequence` block in project order, cut into the main
// file, the media index and one file per sequence. Fails only with the
// whole-project conversion's error.
BridgeResult<WorkspaceFileSet> project_to_workspace_files(const types::ProjectState& project,
                                                          const std::filesystem::path& root);

// The media index alone, for rewriting it without the sequences. Never fails.
WorkspaceFile project_media_index_file(const types::ProjectState& project, const std::filesystem::path& root);

using WorkspaceFileText = std::pair<std::filesystem::path, std::string>;

// The main file, the media index, then the sequence files in the set's
// order, each printed.
std::vector<WorkspaceFileText> print_workspace_files(const WorkspaceFileSet& set);

}  // namespace tavik::bridge
