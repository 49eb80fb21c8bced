#pragma once
// The agent's six Media Bin tools: `list_media_bin` and `read_media_file`
// read the bin; `write_media_file`, `rename_media_item`,
// `rename_media_folder` and `move_media_folders` change it, and only on a
// call the user accepted (an approved one), through the bin's own
// operations so that each change is one undo step like the user's edits.
//
// The model names bins and files by bin path: the chain of bin names from
// the top level down, joined by slashes, and for a file its display name
// (the clip name, else the file name) after its bin's path. Items whose bin
// id is the nil UUID lie outside the bin and are never named.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_media_files {

inline constexpr std::size_t kListPageEntries = 100;
inline constexpr std::size_t kListPageBytes = 49152;
inline constexpr std::size_t kTextPageCharacters = 8000;

struct ListArgs {
    std::uint64_t offset = 0;
};
struct ReadArgs {
    std::string path;
    std::uint64_t offset_chars = 0;
};
struct WriteArgs {
    std::string path;
    std::string content;
    std::string expected_sha256;
};
struct RenameArgs {
    std::string path;
    std::string name;
};
struct MoveFoldersArgs {
    std::vector<std::string> folders;
    std::optional<std::string> target_folder;  // none or null: the bin root
};

// The six tools by name. `approved` is set by the staged-change applier
// when it applies a change the user accepted. Failures are error results:
// "unknown Media Bin operation", "invalid args for {tool}: {reader}", or the
// tool's error as tool_error_json writes it.
runtime::Task<ToolOutcome> execute(std::string name, std::string arguments,
                                   std::shared_ptr<state::app::AppState> state, bool approved);

// The one bin whose id (hyphenated lower case) or bin path is `path`;
// AgentToolRejected "Folder path is missing or ambiguous: {path}" for none
// or several.
Result<utils::Uuid> folder_id(const types::ProjectState& project, std::string_view path);

// {"characters", "content": at most 8000 characters from `offset_chars`,
// "next_offset_chars": integer or null}, counted in Unicode scalar values.
nlohmann::json text_page(std::string_view text, std::uint64_t offset_chars);

// The listing of `list_media_bin` (compact JSON, keys sorted).
Result<std::string> list(const types::ProjectState& project, std::uint64_t offset);

// The routing table's runner for the six names.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_media_files

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_media_files::ListArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_media_files::ListArgs, "ListArgs"> {
    using A = tavik::commands::agent_tools::tools_media_files::ListArgs;
    static constexpr auto fields = std::tuple{
        field<"offset">(&A::offset).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_media_files::ReadArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_media_files::ReadArgs, "ReadArgs"> {
    using A = tavik::commands::agent_tools::tools_media_files::ReadArgs;
    static constexpr auto fields = std::tuple{
        field<"path">(&A::path),
        field<"offset_chars">(&A::offset_chars).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_media_files::WriteArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_media_files::WriteArgs, "WriteArgs"> {
    using A = tavik::commands::agent_tools::tools_media_files::WriteArgs;
    static constexpr auto fields = std::tuple{
        field<"path">(&A::path),
        field<"content">(&A::content),
        field<"expected_sha256">(&A::expected_sha256),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_media_files::RenameArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_media_files::RenameArgs, "RenameArgs"> {
    using A = tavik::commands::agent_tools::tools_media_files::RenameArgs;
    static constexpr auto fields = std::tuple{
        field<"path">(&A::path),
        field<"name">(&A::name),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_media_files::MoveFoldersArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_media_files::MoveFoldersArgs, "MoveFoldersArgs"> {
    using A = tavik::commands::agent_tools::tools_media_files::MoveFoldersArgs;
    static constexpr auto fields = std::tuple{
        field<"folders">(&A::folders),
        field<"target_folder">(&A::target_folder).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_media_files::ListArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_media_files::ReadArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_media_files::WriteArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_media_files::RenameArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_media_files::MoveFoldersArgs);
