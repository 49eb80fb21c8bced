#pragma once
// Two decisions of the agent's guarded writes inside the managed `.tavik`
// folder: whether the written file is one the project model is built from
// (then the project is reloaded from the files and merged with the editor's
// unsaved state before it is applied, instead of the file only being
// written), and whether a merged project still has every caption selection
// and style reference resolving (a merge can keep a cue whose style the
// other side removed).

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::file_edit {

// `path` relative to the managed folder: any timeline language file
// ("*.tavik" in any letter case, at any depth), "meta.json",
// "project.tavik.meta", or a caption store file under "captions".
bool is_project_input(const std::filesystem::path& path);

// Every sequence's active caption document, every document's active file and
// every layer's and cue's style found; otherwise AgentToolRejected.
Result<void> validate_caption_references(const types::ProjectState& project);

// The guarded write behind `write_tavik_file`: `path` confined to the
// workspace's `.tavik/` folder; with `expected_sha256` the file's current
// digest (or "missing" when there is none) must match ("file changed since
// it was read; reread and propose the edit again"); a `.tavik` text must
// parse and every text fit 1 MiB. The file is replaced in one step through
// the folder's confined descriptor (folders made on the way) and stamped as
// this process's own write. Answers {"bytes","ok","path","sha256"}.
runtime::Task<Result<std::string>> write_guarded(state::app::AppState& state, std::string path, std::string contents,
                                                 std::optional<std::string> expected_sha256, bool staged_apply);

}  // namespace tavik::commands::agent_tools::file_edit
