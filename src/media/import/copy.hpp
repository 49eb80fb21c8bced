#pragma once
// Copies into the project during import: into the folder that mirrors the
// target bin (the project folder for the root bin), through the project
// media copier, which makes the name safe and unique, stages the bytes and
// writes the audit line. Generated media are named after the title the page
// or the AI studio graph knows for them.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// The AI studio graph is read whole; a larger one names nothing.
inline constexpr std::uintmax_t kMaxSpaceGraphBytes = 8 * 1024 * 1024;

// Where an import copy landed. `made` tells a file this copy created from
// one that was there already (an identical file reused, or the source
// itself when no project is open): only a made file is this import's to
// remove again when the file is not imported after all.
struct ProjectCopy {
    std::filesystem::path path;
    bool made = false;
};

// The copy (or an identical file already at the chosen name when
// `reuse_identical`). A bin that cannot be turned into a folder (gone,
// a cycle) puts the copy into the project folder. The copier's errors pass
// unchanged; Internal "import copy task panicked: {}" when its task fails.
runtime::Task<Result<ProjectCopy>> copy_into_folder(state::app::AppState& state, std::filesystem::path project_root,
                                                    std::optional<std::string> desired_name,
                                                    std::filesystem::path source, std::optional<utils::Uuid> bin,
                                                    bool reuse_identical);

// A referenced file moved into an explicitly chosen bin: a copy in that
// bin's folder (an identical file there is reused); `source` unchanged
// without an open project.
runtime::Task<Result<ProjectCopy>> copy_into_bin(state::app::AppState& state, std::filesystem::path source,
                                                 std::optional<utils::Uuid> bin);

// A temporary or generated file: a copy in the bin's folder, named after
// the file's title when one is known (keeping the source's extension);
// `source` unchanged without an open project.
runtime::Task<Result<ProjectCopy>> ensure_inside_project(state::app::AppState& state, std::filesystem::path source,
                                                         std::optional<utils::Uuid> bin);

// The file name a title gives a copy of `source`: made safe as a path
// component, with the source's extension appended unless it already ends
// in it (ASCII case ignored).
std::string titled_file_name(std::string_view title, const std::filesystem::path& source);

}  // namespace tavik::commands::media::import

namespace tavik::commands::media::generated_name {

// The title of a generated file: from the window's generated-name table,
// else from the AI studio graph. Every failure names nothing.
runtime::Task<std::optional<std::string>> for_source(state::app::AppState& state,
                                                     std::filesystem::path project_root,
                                                     std::filesystem::path source);

// The title from the AI studio graph (`.tavik/ai-studio/space-graph.json`
// of the project holding the file, else of `project_root`), at most 8 MiB.
runtime::Task<std::optional<std::string>> legacy_title(std::filesystem::path project_root,
                                                       std::filesystem::path canonical_source);

}  // namespace tavik::commands::media::generated_name
