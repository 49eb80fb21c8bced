#pragma once
// The texts a multi-file save writes into a project's `.tavik` folder,
// rendered in memory from the project; nothing here touches a file.
//
//   auto rendered = render_workspace(project, root);
//   for (const FileWrite& f : rendered->files) …   // media index first, entry last

#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

struct FileWrite {
    std::filesystem::path path;  // inside the sidecar
    std::string text;
};

struct RenderedWorkspace {
    std::filesystem::path sidecar_dir;  // <root>/.tavik
    std::filesystem::path entry_path;   // <root>/.tavik/project.tavik
    // The media index, the sequence files, the caption files, then the entry.
    std::vector<FileWrite> files;
};

// ProjectCorrupted "Bridge conversion error: {}" when the project cannot be
// split into its files.
Result<RenderedWorkspace> render_workspace(const types::ProjectState& project, const std::filesystem::path& root);

}  // namespace tavik::commands::project
