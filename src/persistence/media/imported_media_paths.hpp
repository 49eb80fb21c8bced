#pragma once
// The media files that a workspace's import records account for: what the
// save must keep in the media list even when an edit dropped the item.
//
//   MediaPathSet paths = co_await imported_media_paths(project.project_info.file_path);

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::project {

// Paths ordered component by component, so `/m//a.mov` finds `/m/a.mov`.
struct PathComponentsLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return types::compare_path_components(a, b) < 0; }
};
using MediaPathSet = std::set<std::string, PathComponentsLess>;

// For a workspace entry path: the project root joined with the
// `project_relative_path` of every record in `<root>/.tavik/assets-meta`
// (an absolute stored path stays as it is); records without one add
// nothing. Empty for no entry path. Records that cannot be listed, read or
// parsed are skipped with a warning; never fails.
runtime::Task<MediaPathSet> imported_media_paths(std::optional<std::string> entry_path);

}  // namespace tavik::commands::project
