#pragma once
// The one argument record of the agent's project file and project SQLite
// tools, and the context token that ties a call to the project and account
// it was meant for.
//
// The browse tool, called with {}, answers the current context; every other
// tool of the family must send it back unchanged. A call without it, or
// with one that no longer matches the open project or the signed-in account
// (the user opened another project, signed in again), is refused with the
// exact fields that differ and what to do, so a model never acts on a
// project it has not looked at since it changed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/project_sqlite.hpp"
#include "base/error.hpp"
#include "html_composition/frames.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::project_files {

// The tools that change files or databases run only from an accepted
// proposal; the read-only ones run live. `save_project_file_as_pdf` writes
// a new file without staging and is in neither list.
inline constexpr std::array<std::string_view, 4> kStagedTools{"create_project_file", "edit_project_file",
                                                              "delete_project_file", "mutate_project_sqlite"};
inline constexpr std::array<std::string_view, 6> kReadOnlyTools{
    "browse_project_files", "search_project_files",  "read_project_file",
    "inspect_project_sqlite", "query_project_sqlite", "inspect_project_catalog"};

inline constexpr std::size_t kMaxToolArgumentBytes = 2'097'152;
inline constexpr std::size_t kMaxToolResultBytes = 65'536;

// Every key optional; an unknown, repeated or mistyped key is refused.
struct Args {
    std::optional<nlohmann::json> context;
    std::string path;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> limit;
    std::string query;
    bool content = false;
    std::string text;
    std::string expected_sha256;
    std::string expected_modified;
    std::string output_path;
    std::string old_text;
    std::string new_text;
    std::string table;
    std::vector<std::string> columns;
    std::map<std::string, nlohmann::json> where;
    std::string expected_revision;
    std::vector<project_sqlite::Mutation> changes;
};

struct Context {
    std::string root;
    std::optional<std::string> project_id;
    std::uint64_t auth_generation = 0;
    std::optional<std::string> account_id;
    std::optional<std::string> server_origin;
};

// The tool's argument text as Args; a fault is Serialization with the
// reader's description. A placeholder key "" holding null or "" is dropped.
Result<Args> parse_args(std::string_view text);

// None when `context` matches `current`; else the refusal for the model.
std::optional<std::string> context_refusal(const std::optional<nlohmann::json>& context, const Context& current);

// AgentToolRejected carrying `message`.
TavikError rejected(std::string message);

// One call of the eleven tools: arguments read, the call authorised before
// the operation and again before its result is published (a context that
// changed in between withholds the result), the staged tools only with
// `approved`, calls of one window one at a time. The result object carries
// the `context` to send back.
runtime::Task<Result<nlohmann::json>> run(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                          std::string name, std::string args_text, bool approved);
// `run` as the executor's outcome: compact JSON, or the error result.
runtime::Task<ToolOutcome> execute(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                   std::string name, std::string args_text, bool approved);

// Printing an HTML file of the project to a new PDF, and reading the PDF
// back so the model sees what was printed instead of trusting that it
// worked: {"characters", "next_offset", "offset", "pages", "text"} (the
// first 8000 characters) or "read_back_failed", and "frames" (one picture
// of the pages, by its preview id) or "picture_failed". After a print only
// the print itself can fail; each half of the read-back reports its own
// failure in its own key.
nlohmann::json printed_contents(const std::filesystem::path& pdf);
// On the blocking pool: the engine's printer, then printed_contents.
// The printer's failure is passed on as it is.
runtime::Task<std::expected<nlohmann::json, html_composition_frames::FrameRenderError>> print_pdf(
    std::filesystem::path source, std::filesystem::path root, std::filesystem::path output);

}  // namespace tavik::commands::agent_tools::project_files

namespace tavik::commands::agent_tools::project_file_changes {

// An applied change's result with its picture report: an object result
// gains (or has replaced) `picture`; anything else becomes
// {"picture", "result": the text as a string}.
std::string with_picture(std::string_view result_text, const nlohmann::json& picture);

}  // namespace tavik::commands::agent_tools::project_file_changes

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_files::Args>
    : tavik::json::Record<tavik::commands::agent_tools::project_files::Args, "Args", tavik::json::strict> {
    using A = tavik::commands::agent_tools::project_files::Args;
    static constexpr auto fields = std::tuple{
        field<"context">(&A::context).with_default(),
        field<"path">(&A::path).with_default(),
        field<"offset">(&A::offset).with_default(),
        field<"limit">(&A::limit).with_default(),
        field<"query">(&A::query).with_default(),
        field<"content">(&A::content).with_default(),
        field<"text">(&A::text).with_default(),
        field<"expected_sha256">(&A::expected_sha256).with_default(),
        field<"expected_modified">(&A::expected_modified).with_default(),
        field<"output_path">(&A::output_path).with_default(),
        field<"old_text">(&A::old_text).with_default(),
        field<"new_text">(&A::new_text).with_default(),
        field<"table">(&A::table).with_default(),
        field<"columns">(&A::columns).with_default(),
        field<"where">(&A::where).with_default(),
        field<"expected_revision">(&A::expected_revision).with_default(),
        field<"changes">(&A::changes).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_files::Context>
    : tavik::json::Record<tavik::commands::agent_tools::project_files::Context, "Context", tavik::json::strict> {
    using C = tavik::commands::agent_tools::project_files::Context;
    static constexpr auto fields = std::tuple{
        field<"root">(&C::root),
        field<"project_id">(&C::project_id).with_default(),
        field<"auth_generation">(&C::auth_generation),
        field<"account_id">(&C::account_id).with_default(),
        field<"server_origin">(&C::server_origin).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_files::Args);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_files::Context);
