#pragma once
// The agent's local documents (Markdown files among the project's files):
// the argument records of their read, create and edit tools, the file name a
// document name stands for, and the one document an edit without a name
// must mean.
//
// The records ignore keys they do not know, since models add commentary
// keys freely; a repeated or missing required key is still refused.

#include <cstdint>
#include <expected>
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

namespace tavik::commands::agent_tools::local_documents {

inline constexpr std::size_t kMaxListed = 500;
inline constexpr std::size_t kMaxCharacters = 200000;
inline constexpr std::size_t kMaxBytes = std::size_t{4} * 1024 * 1024;
inline constexpr int kMaxCandidates = 100;

// One document of the folder: its file name and size.
struct Document {
    std::string name;
    std::uint64_t bytes = 0;
    friend bool operator==(const Document&, const Document&) = default;
};

struct NameArgs {
    std::string name;
    std::uint64_t offset = 0;
};

struct CreateArgs {
    std::string name;
    std::string text;
};

struct EditArgs {
    std::optional<std::string> name;  // none: the document found by expected_sha256
    std::string expected_sha256;
    std::string old_text;
    std::string new_text;
};

// The agent's name as a file name: "<stem>.md", the stem checked so that it
// names one ordinary file of the folder; else AgentToolRejected
// "invalid Markdown filename".
std::expected<std::string, TavikError> filename(std::string_view name);

// Lower-case hexadecimal SHA-256 of the text's bytes.
std::string digest(std::string_view text);

// The regular ".md" files directly in `folder` (links and folders are no
// documents), at most 500, sorted by name; a missing folder has none.
std::expected<std::vector<Document>, TavikError> documents(const std::filesystem::path& folder);

// The documents' folder: the open project's workspace root.
runtime::Task<Result<std::filesystem::path>> folder(state::app::AppState& state);

// The path of the existing document `name`: "document not found", "document
// is not a regular file" (a link is not).
runtime::Task<Result<std::filesystem::path>> existing_document(state::app::AppState& state, std::string name);

// The document's text through the project's text-file reader (lifecycle
// lock, text kinds only, at most 4 MiB, UTF-8).
runtime::Task<Result<std::string>> read_bounded(std::shared_ptr<state::app::AppState> state,
                                                std::filesystem::path path);

// A new document, never over an existing file: "<stem>.md", else
// "<stem>-2.md" … "<stem>-100.md", imported into the Media Bin. The JSON
// text {"media_id", "name", "path", "sha256"}.
runtime::Task<Result<std::string>> create(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                          std::string name, std::string text);

// The four tools as the dispatcher calls them.
runtime::Task<ToolOutcome> run_list(ToolCall call);
runtime::Task<ToolOutcome> run_read(ToolCall call);
runtime::Task<ToolOutcome> run_create(ToolCall call);
runtime::Task<ToolOutcome> run_edit(ToolCall call);

// The single candidate (the documents whose digest is the edit's
// expected_sha256), or the refusal that asks for a name.
std::expected<std::string, TavikError> only_match(std::vector<std::string> names);

}  // namespace tavik::commands::agent_tools::local_documents

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::NameArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::NameArgs, "NameArgs"> {
    using A = tavik::commands::agent_tools::local_documents::NameArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"offset">(&A::offset).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::CreateArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::CreateArgs, "CreateArgs"> {
    using A = tavik::commands::agent_tools::local_documents::CreateArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"text">(&A::text),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::EditArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::EditArgs, "EditArgs"> {
    using A = tavik::commands::agent_tools::local_documents::EditArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name).with_default(),
        field<"expected_sha256">(&A::expected_sha256),
        field<"old_text">(&A::old_text),
        field<"new_text">(&A::new_text),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::NameArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::CreateArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::EditArgs);
