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
#include "types/project.hpp"

namespace tavik::platform {
class AppHandle;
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

// The guarded write behind `write_tavik_file`, under the project lifecycle
// lock and the workspace lifecycle lock (never waited for): `path` confined
// to the workspace's `.tavik/` folder; a `.tavik` text must parse and every
// text fit 1 MiB; with `expected_sha256` the file's current digest (or
// "missing" when there is none) must match ("file changed since it was
// read; reread and propose the edit again"). The file is replaced in one
// step through the folder's confined descriptor (folders made on the way)
// and stamped as this process's own write. When it is a project input the
// workspace is rebuilt from disk and installed as one undoable step, merged
// with unsaved changes, refused when it removes objects unless `reviewed`;
// a refusal after the write puts the file back as it was. Answers
// {"applied","bytes_written","path","sha256"}; sends "agent-live-applied"
// after an install and "agent-file-written" last.
runtime::Task<Result<std::string>> write_guarded(platform::AppHandle& app, state::app::AppState& state,
                                                 std::string path, std::string contents,
                                                 std::optional<std::string> expected_sha256, bool reviewed);

// The workspace under `root` as a project, built on a blocking worker:
// AgentToolRejected "the .tavik written is syntactically valid but the
// project failed to rebuild — …" when it does not build.
runtime::Task<Result<types::ProjectState>> load_workspace(std::filesystem::path root);

// Installs the project rebuilt from disk (merged over `baseline` with the
// open project's unsaved changes when there is a baseline), refused when
// the open project's revision is no longer `revision_before`.
runtime::Task<Result<void>> apply_workspace_reload(platform::AppHandle& app, state::app::AppState& state,
                                                   std::optional<types::ProjectState> baseline,
                                                   std::string revision_before, bool reviewed);

// Puts `relative` below the `.tavik` folder `tavik_dir` back to `previous`
// (deletes it when there was none), through the folder's descriptor, and
// stamps the write. A failure is logged, never returned.
runtime::Task<void> restore_rejected_write(state::app::AppState& state, std::filesystem::path tavik_dir,
                                           std::filesystem::path relative, std::optional<std::string> previous);

}  // namespace tavik::commands::agent_tools::file_edit
