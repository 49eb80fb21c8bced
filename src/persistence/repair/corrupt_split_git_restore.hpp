#pragma once
// Taking a split project's entry file (and its media index) back as the
// HEAD commit of the project's internal history holds them: the repair of
// a split workspace whose entry was overwritten with nothing but assets.
// Reads only; the repair writes.
//
//   auto files = read_head_workspace_files(*repo);   // blocking
//   files->entry; files->media_index;                 // bytes as committed

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "taviklang/ast/document.hpp"

namespace tavik::state {
class GitRepo;
}

namespace tavik::commands::project {

struct HeadWorkspaceFiles {
    std::string entry;                       // project.tavik at HEAD
    std::optional<std::string> media_index;  // media/index.tavik, when the entry includes it
};

// ProjectCorrupted "Internal history {role} is not UTF-8: {}" or
// "Internal history {role} is invalid: {}".
Result<taviklang::ast::TavikFile> parse_history_file(std::string_view bytes, std::string_view role);

// The HEAD entry, which must be a split entry (no inline lists), and the
// media index it includes as exactly "media/index.tavik". Blocking.
Result<HeadWorkspaceFiles> read_head_workspace_files(state::GitRepo& repo);

}  // namespace tavik::commands::project
