#pragma once
// Two decisions of the agent's guarded writes inside the managed `.tavik`
// folder: whether the written file is one the project model is built from
// (then the project is reloaded from the files and merged with the editor's
// unsaved state before it is applied, instead of the file only being
// written), and whether a merged project still has every caption selection
// and style reference resolving (a merge can keep a cue whose style the
// other side removed).

#include <filesystem>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::file_edit {

// `path` relative to the managed folder: any timeline language file
// ("*.tavik" in any letter case, at any depth), "meta.json",
// "project.tavik.meta", or a caption store file under "captions".
bool is_project_input(const std::filesystem::path& path);

// Every sequence's active caption document, every document's active file and
// every layer's and cue's style found; otherwise AgentToolRejected.
Result<void> validate_caption_references(const types::ProjectState& project);

}  // namespace tavik::commands::agent_tools::file_edit
