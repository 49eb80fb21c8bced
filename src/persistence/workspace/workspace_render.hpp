#pragma once
// The texts a multi-file save writes into a project's `.tavik` folder,
// rendered in memory from the project; nothing here touches a file. Each
// text carries a 64-bit fingerprint by which the workspace writer skips the
// files it wrote already.
//
//   auto rendered = render_workspace(project, root);
//   for (const FileWrite& f : rendered->files) …   // media index first, entry last

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "taviklang/ast/document.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

namespace workspace_materialization {
struct MaterializationStamp;
struct WriteTarget;
}  // namespace workspace_materialization

// SipHash-1-3 with an all-zero key over the text's bytes and one 0xFF byte.
// Compared only within one process; never written anywhere.
std::uint64_t hash_text(std::string_view text);

struct FileWrite {
    std::filesystem::path path;  // absolute, inside the sidecar
    std::string contents;
    std::uint64_t fingerprint = 0;  // hash_text(contents)

    // A file whose fingerprint matches its contents.
    static FileWrite of(std::filesystem::path path, std::string contents);
};

struct RenderedWorkspace {
    // Kept parsed so that recovered assets are added without reading the
    // printed text back.
    taviklang::ast::TavikFile media_index;
    std::filesystem::path sidecar_dir;  // <root>/.tavik
    std::filesystem::path entry_path;   // <root>/.tavik/project.tavik
    // The media index, the sequence files, the caption files, then the
    // entry: the order the writer renames in.
    std::vector<FileWrite> files;

    // `<sidecar>/media/index.tavik`.
    std::filesystem::path media_index_path() const;
};

// ProjectCorrupted "Bridge conversion error: {}" when the project cannot be
// split into its files or its captions cannot be rendered.
Result<RenderedWorkspace> render_workspace(const types::ProjectState& project, const std::filesystem::path& root);

// The media index with `recovered` appended after its own assets, printed;
// none when nothing was recovered. `rendered` stays as it is.
std::optional<FileWrite> merged_media_index(const RenderedWorkspace& rendered,
                                            const std::vector<taviklang::ast::AssetBlock>& recovered);

// The same, into `rendered` itself: the parsed index grows and its file
// entry (when there is one) gets the new text and fingerprint.
void merge_recovered_assets(RenderedWorkspace& rendered, std::vector<taviklang::ast::AssetBlock> recovered);

// What a write of `rendered` leaves in `materialization.json`: the target's
// project id and catalogue head, and the BLAKE3 of every rendered file
// (`replacement` in place of the file at its path). meta.json is never in it.
workspace_materialization::MaterializationStamp materialization_stamp(
    const RenderedWorkspace& rendered, const std::optional<FileWrite>& replacement,
    const workspace_materialization::WriteTarget& target);

}  // namespace tavik::commands::project
