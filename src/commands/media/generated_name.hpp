#pragma once
// Titles of generated media (pictures and videos made by the agent or the AI
// studio): the page hands the back end the titles it knows, and an import of
// such a file names the new item after it. A file counts as generated when
// it lies in one of a project's generated-media folders,
// `.tavik/agent/chat-media` and `.tavik/ai-studio/media`.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::generated_name {

inline constexpr std::size_t kMaxEntries = 2048;
inline constexpr std::size_t kMaxPathBytes = 8192;
inline constexpr std::size_t kMaxTitleBytes = 1024;

// One title the page knows; also read as the array [path, title].
struct SourceName {
    std::string path;
    std::string title;

    friend bool operator==(const SourceName&, const SourceName&) = default;
};

// The project folder whose generated-media folders hold `file`, found by
// walking up from its parent to an ancestor named `.tavik`; none otherwise.
std::optional<std::filesystem::path> generated_project_root(const std::filesystem::path& file);

// The title an AI studio graph document gives the file at `canonical_path`:
// depth first, the first node whose `data.source.filePath` is that file
// (after canonicalisation) answers its non-blank `title`, else its
// `data.source.fileName`.
std::optional<std::string> find_name(const nlohmann::json& value, const std::filesystem::path& canonical_path);

// Replaces the window's table with the usable entries of `names` (a regular
// generated-media file, a non-blank title), by canonical path. EditRejected
// "generated media name metadata exceeds its limit" before any change when
// a limit is passed; with no project folder open the table stays empty.
runtime::Task<Result<void>> set_generated_media_names(std::shared_ptr<state::ProjectSession> session,
                                                      std::vector<SourceName> names);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::generated_name

template <>
struct tavik::json::Codec<tavik::commands::media::generated_name::SourceName>
    : tavik::json::Record<tavik::commands::media::generated_name::SourceName, "SourceName"> {
    using R = tavik::commands::media::generated_name::SourceName;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"title">(&R::title),
    };
};

// Compiled once, in generated_name.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::generated_name::SourceName);
