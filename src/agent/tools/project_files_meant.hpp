#pragma once
// The file a project file tool call meant. Models often get a project path
// slightly wrong (a folder left out, a file one level deeper than they
// think): a path that exists is used as sent; for a missing one, the files
// below the deepest folder that does exist whose path holds the missing
// components in order, ending in the same name, are the candidates. Only a
// read follows a single candidate, and says so; a change never does, and
// every other case is refused with the candidates or where to browse.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::commands::agent_tools::project_files_meant {

struct Located {
    std::filesystem::path path;       // absolute, checked by the path rules
    std::string meant;                // project-relative path used
    std::optional<std::string> sent;  // the path as sent, when another file was followed
};

// `root` is the canonical project root. A refusal is the text for the model.
std::variant<Located, std::string> locate(const std::filesystem::path& root, std::string_view path, bool follow);

}  // namespace tavik::commands::agent_tools::project_files_meant
