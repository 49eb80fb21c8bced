// The four local document tools as the dispatcher runs them.

#include <nlohmann/json.hpp>

#include "agent/tools/local_documents.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/project_files_io.hpp"
#include "agent/tools/tool_result.hpp"
#include "commands/media/text_file.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::local_documents {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPageCharacters = 16000;

ToolOutcome document_failure(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }
ToolOutcome document_failure_text(std::string text) { return {tool_result::error_json(text), true}; }

template <class Args>
std::expected<Args, ToolOutcome> document_args(const ToolCall& call) {
    auto read = json::from_text<Args>(call.args);
    if (!read) return std::unexpected(document_failure_text("invalid args for " + call.name + ": " + read.error().to_string()));
    return std::move(*read);
}

bool has_project(const ToolCall& call) { return call.state != nullptr; }

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The document an edit means: its name, or the one document whose text has
// the edit's digest.
runtime::Task<Result<fs::path>> edited_document(const ToolCall& call, const EditArgs& args) {
    if (args.name) {
        auto finding = existing_document(*call.state, *args.name);
        Result<fs::path> found = co_await std::move(finding);
        co_return found;
    }
    auto resolving = folder(*call.state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto listed = documents(*root);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    std::vector<std::string> matching;
    for (const Document& document : *listed) {
        auto reading = read_bounded(call.state, *root / document.name);
        Result<std::string> text = co_await std::move(reading);
        if (text && digest(*text) == args.expected_sha256) matching.push_back(document.name);
    }
    auto chosen = only_match(std::move(matching));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    co_return *root / *chosen;
}

}  // namespace

runtime::Task<ToolOutcome> run_list(ToolCall call) {
    if (!has_project(call)) co_return document_failure(project_files::rejected("no project open"));
    auto resolving = folder(*call.state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root) co_return document_failure(root.error());
    auto listed = documents(*root);
    if (!listed) co_return document_failure(listed.error());
    nlohmann::json entries = nlohmann::json::array();
    for (const Document& document : *listed) entries.push_back({{"bytes", document.bytes}, {"name", document.name}});
    co_return ToolOutcome{nlohmann::json{{"documents", std::move(entries)}}.dump(), false};
}

runtime::Task<ToolOutcome> run_read(ToolCall call) {
    auto args = document_args<NameArgs>(call);
    if (!args) co_return args.error();
    if (!has_project(call)) co_return document_failure(project_files::rejected("no project open"));
    auto finding = existing_document(*call.state, args->name);
    Result<fs::path> path = co_await std::move(finding);
    if (!path) co_return document_failure(path.error());
    auto reading = read_bounded(call.state, *path);
    Result<std::string> text = co_await std::move(reading);
    if (!text) co_return document_failure(text.error());
    // Offsets and the page size count characters, so a page never splits one.
    const std::size_t characters = utils::utf8_length(*text);
    if (args->offset > characters) {
        co_return document_failure(project_files::rejected("offset exceeds document length"));
    }
    const auto offset = static_cast<std::size_t>(args->offset);
    const std::size_t end = std::min(characters, offset + kPageCharacters);
    const std::size_t begin_byte = utils::utf8_offset(*text, offset);
    const std::size_t end_byte = utils::utf8_offset(*text, end);
    nlohmann::json page{{"name", path->filename().string()},
                        {"next_offset", end < characters ? nlohmann::json(end) : nlohmann::json(nullptr)},
                        {"offset", offset},
                        {"sha256", digest(*text)},
                        {"text", text->substr(begin_byte, end_byte - begin_byte)}};
    co_return ToolOutcome{page.dump(), false};
}

runtime::Task<ToolOutcome> run_create(ToolCall call) {
    auto args = document_args<CreateArgs>(call);
    if (!args) co_return args.error();
    if (!has_project(call) || call.app == nullptr) co_return document_failure(project_files::rejected("no project open"));
    auto creating = create(*call.app, call.state, std::move(args->name), std::move(args->text));
    Result<std::string> created = co_await std::move(creating);
    if (!created) co_return document_failure(created.error());
    co_return ToolOutcome{std::move(*created), false};
}

runtime::Task<ToolOutcome> run_edit(ToolCall call) {
    auto args = document_args<EditArgs>(call);
    if (!args) co_return args.error();
    if (!has_project(call)) co_return document_failure(project_files::rejected("no project open"));
    if (args->old_text.empty()) co_return document_failure(project_files::rejected("old_text must not be empty"));
    auto finding = edited_document(call, *args);
    Result<fs::path> path = co_await std::move(finding);
    if (!path) co_return document_failure(path.error());
    auto reading = read_bounded(call.state, *path);
    Result<std::string> text = co_await std::move(reading);
    if (!text) co_return document_failure(text.error());
    if (digest(*text) != args->expected_sha256) {
        co_return document_failure(
            project_files::rejected("document changed; read it again before editing"));
    }
    const std::size_t found = occurrences(*text, args->old_text);
    if (found != 1) {
        co_return document_failure(project_files::rejected("old_text must match exactly one occurrence"));
    }
    std::string edited = *text;
    edited.replace(edited.find(args->old_text), args->old_text.size(), args->new_text);
    if (edited.size() > kMaxBytes || utils::utf8_length(edited) > kMaxCharacters) {
        co_return document_failure(project_files::rejected("document exceeds size limit"));
    }
    // The window may have switched projects while this call waited.
    auto resolving = folder(*call.state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root || path->parent_path() != *root) {
        co_return document_failure(project_files::rejected("active project changed"));
    }
    const std::string new_digest = digest(edited);
    auto writing =
        tavik::commands::media::write_text_file_checked_inner(call.state, path->string(), std::move(edited),
                                                              args->expected_sha256);
    Result<std::int64_t> written = co_await std::move(writing);
    if (!written) co_return document_failure(written.error());
    nlohmann::json body{{"name", path->filename().string()}, {"path", path->string()}, {"sha256", new_digest}};
    co_return ToolOutcome{body.dump(), false};
}

}  // namespace tavik::commands::agent_tools::local_documents
