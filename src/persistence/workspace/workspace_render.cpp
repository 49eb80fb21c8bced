#include "persistence/workspace/workspace_render.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "bridge/caption_store.hpp"
#include "bridge/project_workspace_files.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "utils/siphash.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace wm = workspace_materialization;

std::uint64_t hash_text(std::string_view text) {
    utils::SipHash13 hasher;
    hasher.write(text);
    // The terminator keeps "ab"+"c" and "a"+"bc" apart when texts are hashed
    // in sequence, and matches how the fingerprint has always been formed.
    const unsigned char terminator = 0xFF;
    hasher.write(&terminator, 1);
    return hasher.finish();
}

FileWrite FileWrite::of(fs::path path, std::string contents) {
    const std::uint64_t fingerprint = hash_text(contents);
    return FileWrite{std::move(path), std::move(contents), fingerprint};
}

fs::path RenderedWorkspace::media_index_path() const { return sidecar_dir / "media" / "index.tavik"; }

Result<RenderedWorkspace> render_workspace(const types::ProjectState& project, const fs::path& root) {
    auto set = bridge::project_to_workspace_files(project, root);
    if (!set) return std::unexpected(set.error().to_tavik_error());
    RenderedWorkspace out;
    out.sidecar_dir = root / ".tavik";
    out.entry_path = set->main.path;
    auto captions = bridge::render_caption_files(project, out.sidecar_dir);
    if (!captions) return std::unexpected(captions.error().to_tavik_error());

    out.files.reserve(set->sequences.size() + captions->size() + 2);
    out.files.push_back(FileWrite::of(set->media_index.path, taviklang::printer::print(set->media_index.file)));
    for (const bridge::WorkspaceFile& sequence : set->sequences) {
        out.files.push_back(FileWrite::of(sequence.path, taviklang::printer::print(sequence.file)));
    }
    for (auto& [path, text] : *captions) out.files.push_back(FileWrite::of(std::move(path), std::move(text)));
    out.files.push_back(FileWrite::of(set->main.path, taviklang::printer::print(set->main.file)));
    out.media_index = std::move(set->media_index.file);
    return out;
}

std::optional<FileWrite> merged_media_index(const RenderedWorkspace& rendered,
                                            const std::vector<taviklang::ast::AssetBlock>& recovered) {
    if (recovered.empty()) return std::nullopt;
    taviklang::ast::TavikFile merged = rendered.media_index;
    merged.assets.insert(merged.assets.end(), recovered.begin(), recovered.end());
    return FileWrite::of(rendered.media_index_path(), taviklang::printer::print(merged));
}

void merge_recovered_assets(RenderedWorkspace& rendered, std::vector<taviklang::ast::AssetBlock> recovered) {
    if (recovered.empty()) return;
    auto& assets = rendered.media_index.assets;
    assets.insert(assets.end(), std::make_move_iterator(recovered.begin()), std::make_move_iterator(recovered.end()));
    const fs::path index = rendered.media_index_path();
    for (FileWrite& file : rendered.files) {
        if (file.path != index) continue;
        file = FileWrite::of(index, taviklang::printer::print(rendered.media_index));
        return;
    }
}

wm::MaterializationStamp materialization_stamp(const RenderedWorkspace& rendered,
                                               const std::optional<FileWrite>& replacement,
                                               const wm::WriteTarget& target) {
    std::vector<std::pair<fs::path, std::string_view>> written;
    written.reserve(rendered.files.size());
    for (const FileWrite& file : rendered.files) {
        const FileWrite& chosen = replacement && replacement->path == file.path ? *replacement : file;
        written.emplace_back(chosen.path, chosen.contents);
    }
    return wm::stamp_for_written_files(target, rendered.sidecar_dir, written);
}

}  // namespace tavik::commands::project
