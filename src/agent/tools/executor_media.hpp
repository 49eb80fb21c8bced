#pragma once
// The agent's media tools as the tool executor runs them: arguments read
// from the call, the answer text a successful result, an application error
// the tool's error result.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::executor_media {

struct ToolResult {
    std::string text;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// `get_media` and `find_media`: the media handle, or the search text.
struct QueryArg {
    std::string query;
};

// `grep_media`: the text to look for, case-insensitively.
struct PatternArg {
    std::string pattern;
};

// `look_at_media`: what to look at and, optionally, when.
struct LookArg {
    std::string query;
    std::optional<double> seconds;
    std::optional<std::vector<double>> times;
};

// `import_media`: local files, the bin folder that receives them, and web
// video links to download first.
struct ImportMediaArgs {
    std::vector<std::string> paths;
    std::optional<std::string> folder;
    std::vector<std::string> links;
};

inline constexpr std::size_t kGrepPreviews = 25;

// The answer of `get_media` over the project's media items: the item the
// query names among the media bin items, as media_json; a plain result
// {"error": …} when the handle names none or several; error results for
// unreadable arguments ("invalid args for get_media: {}") and an empty query
// ("get_media: empty query").
ToolResult get_media_result(std::span<const types::MediaItem> items, std::string_view args);

// The answer of `grep_media` over all the project's media items, bin or
// not: {"count", "matches" (up to 25 previews, project order), "note" when
// some were left out, "omitted", "total_matches"}.
ToolResult grep_media_result(std::span<const types::MediaItem> items, std::string_view args);

// The two tools over the media of the calling window's project.
runtime::Task<ToolResult> run_get_media(std::shared_ptr<state::app::AppState> state, std::string args);
runtime::Task<ToolResult> run_grep_media(std::shared_ptr<state::app::AppState> state, std::string args);

// Folds one import's result into the answer being built: arrays under a key
// the answer already holds as an array are appended, every other value
// replaces what was there. A result that is not an object changes nothing.
void merge_import(nlohmann::json& result, const nlohmann::json& import);

// The finished answer of an import with links: Vimeo sign-in failures get a
// message that says what to do instead, an import that brought nothing in
// only because of them is marked "VimeoLoginRequired", and the error flag is
// on exactly when nothing was imported.
ToolResult complete_link_import(nlohmann::json result);

// `find_media`: reads {"query": text} (other keys ignored; otherwise the
// error "invalid args for search_media: " and the reader's message) and runs
// the semantic media search for the window.
runtime::Task<ToolResult> run_search_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           const nlohmann::json& args, ToolCtx tool);

}  // namespace tavik::commands::agent_tools::executor_media

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor_media::QueryArg>
    : tavik::json::Record<tavik::commands::agent_tools::executor_media::QueryArg, "QueryArg"> {
    using A = tavik::commands::agent_tools::executor_media::QueryArg;
    static constexpr auto fields = std::tuple{field<"query">(&A::query)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor_media::PatternArg>
    : tavik::json::Record<tavik::commands::agent_tools::executor_media::PatternArg, "PatternArg"> {
    using A = tavik::commands::agent_tools::executor_media::PatternArg;
    static constexpr auto fields = std::tuple{field<"pattern">(&A::pattern)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor_media::LookArg>
    : tavik::json::Record<tavik::commands::agent_tools::executor_media::LookArg, "LookArg"> {
    using A = tavik::commands::agent_tools::executor_media::LookArg;
    static constexpr auto fields = std::tuple{
        field<"query">(&A::query),
        field<"seconds">(&A::seconds).with_default(),
        field<"times">(&A::times).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor_media::ImportMediaArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor_media::ImportMediaArgs, "ImportMediaArgs"> {
    using A = tavik::commands::agent_tools::executor_media::ImportMediaArgs;
    static constexpr auto fields = std::tuple{
        field<"paths">(&A::paths).with_default(),
        field<"folder">(&A::folder).with_default(),
        field<"links">(&A::links).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor_media::QueryArg);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor_media::PatternArg);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor_media::LookArg);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor_media::ImportMediaArgs);
