#pragma once
// The project text file tools: `list_project_files` lists the files of the
// project's managed `.tavik/` folder, `read_tavik_file` reads one with the
// digest `write_tavik_file` expects back. Every path is relative to
// `.tavik/` and confined to it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::executor {

inline constexpr std::size_t kMaxListedFiles = 500;

struct ListFilesArgs {
    std::optional<std::string> glob;
};

struct ReadArgs {
    std::string path;
};

struct WriteArgs {
    std::string path;
    std::string contents;
    std::optional<std::string> expected_sha256;
};

// Whether `glob` matches the relative path: a leading "*" matches every path
// ending with the rest, a trailing "/" every path below that folder, any
// other pattern only the path equal to it.
bool glob_matches(std::string_view glob, std::string_view path);

runtime::Task<ToolOutcome> run_list_files(std::shared_ptr<state::app::AppState> state, std::string args);
runtime::Task<ToolOutcome> run_read(std::shared_ptr<state::app::AppState> state, std::string args);
// A staged write must name the digest of the file it replaces.
runtime::Task<ToolOutcome> run_write(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                     std::string args, bool staged_apply);

}  // namespace tavik::commands::agent_tools::executor

namespace tavik::commands::agent_tools::tools {

// The regular files below `dir`, relative to `root` with "/" separators;
// lock files and the autosave, cache and .git folders are left out, links
// and other entries skipped. The walk is confined to `root` (a link swapped
// in during the walk is not followed). Io "read_dir {}: {}" when a folder
// cannot be listed.
Result<void> collect_relative_paths(const std::filesystem::path& dir, const std::filesystem::path& root,
                                    std::vector<std::string>& out);

}  // namespace tavik::commands::agent_tools::tools

namespace tavik::json {

template <>
struct Codec<commands::agent_tools::executor::ListFilesArgs>
    : Record<commands::agent_tools::executor::ListFilesArgs, "ListFilesArgs"> {
    using T = commands::agent_tools::executor::ListFilesArgs;
    static constexpr auto fields = std::tuple{field<"glob">(&T::glob)};
};

template <>
struct Codec<commands::agent_tools::executor::ReadArgs> : Record<commands::agent_tools::executor::ReadArgs, "ReadArgs"> {
    using T = commands::agent_tools::executor::ReadArgs;
    static constexpr auto fields = std::tuple{field<"path">(&T::path)};
};

template <>
struct Codec<commands::agent_tools::executor::WriteArgs>
    : Record<commands::agent_tools::executor::WriteArgs, "WriteArgs"> {
    using T = commands::agent_tools::executor::WriteArgs;
    static constexpr auto fields = std::tuple{field<"path">(&T::path), field<"contents">(&T::contents),
                                              field<"expected_sha256">(&T::expected_sha256)};
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::ListFilesArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::ReadArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::WriteArgs);
