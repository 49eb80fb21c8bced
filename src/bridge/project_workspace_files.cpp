#include "bridge/project_workspace_files.hpp"

#include <utility>

#include "bridge/asset_blocks.hpp"
#include "bridge/project_to_ast.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::bridge {

namespace fs = std::filesystem;

BridgeResult<WorkspaceFileSet> project_to_workspace_files(const types::ProjectState& project, const fs::path& root) {
    auto whole = project_to_ast_inner(project, false, false);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return split_workspace_document(std::move(*whole), root);
}

WorkspaceFile project_media_index_file(const types::ProjectState& project, const fs::path& root) {
    const AssetBlocks assets = build_asset_blocks(project.media_items);
    fs::path path = workspace_media_index_path(root);
    taviklang::ast::TavikFile file = build_media_index_file(path, assets.blocks, root);
    return {std::move(path), std::move(file)};
}

std::vector<WorkspaceFileText> print_workspace_files(const WorkspaceFileSet& set) {
    std::vector<WorkspaceFileText> out;
    out.reserve(2 + set.sequences.size());
    out.emplace_back(set.main.path, taviklang::printer::print(set.main.file));
    out.emplace_back(set.media_index.path, taviklang::printer::print(set.media_index.file));
    for (const WorkspaceFile& sequence : set.sequences) {
        out.emplace_back(sequence.path, taviklang::printer::print(sequence.file));
    }
    return out;
}

}  // namespace tavik::bridge
