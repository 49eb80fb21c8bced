#include "commands/project/save_multifile.hpp"

#include "bridge/caption_store.hpp"
#include "bridge/project_workspace_files.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

Result<RenderedWorkspace> render_workspace(const types::ProjectState& project, const fs::path& root) {
    auto set = bridge::project_to_workspace_files(project, root);
    if (!set) return std::unexpected(set.error().to_tavik_error());
    RenderedWorkspace out;
    out.sidecar_dir = root / ".tavik";
    out.entry_path = set->main.path;
    auto captions = bridge::render_caption_files(project, out.sidecar_dir);
    if (!captions) return std::unexpected(captions.error().to_tavik_error());

    out.files.reserve(set->sequences.size() + captions->size() + 2);
    out.files.push_back({set->media_index.path, taviklang::printer::print(set->media_index.file)});
    for (const bridge::WorkspaceFile& sequence : set->sequences) {
        out.files.push_back({sequence.path, taviklang::printer::print(sequence.file)});
    }
    for (auto& [path, text] : *captions) out.files.push_back({std::move(path), std::move(text)});
    out.files.push_back({set->main.path, taviklang::printer::print(set->main.file)});
    return out;
}

}  // namespace tavik::commands::project
