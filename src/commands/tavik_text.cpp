#include "commands/tavik_text.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "bridge/project_from_ast.hpp"
#include "bridge/project_to_ast.hpp"
#include "commands/lint.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/linter/linter.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"

namespace tavik::commands::tavik_text {
namespace {

// The language error's text already starts with its own "Parse error: ";
// the command's prefix goes in front of it all the same.
Result<taviklang::ast::TavikFile> parse_text(std::string_view text) {
    auto file = taviklang::parser::parse(text);
    if (!file) return std::unexpected(TavikError::edit_rejected("Parse error: " + file.error().to_string()));
    return std::move(*file);
}

runtime::Task<Result<ipc::JsonText>> validate_tavik_text(std::string text) {
    auto reply = validate_text(text);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return ipc::JsonText{std::move(*reply)};
}

// Nothing is locked while the text is read and converted; the window's
// project changes only once the whole import has succeeded.
runtime::Task<Result<void>> import_tavik_text(std::shared_ptr<state::ProjectSession> session, std::string text) {
    auto imported = project_from_text(text);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_await sequence::replace_with_imported(session->state(), std::move(*imported));
    co_return Result<void>{};
}

// The read lock is held from the conversion until the text is printed.
runtime::Task<Result<std::string>> export_tavik_text(std::shared_ptr<state::ProjectSession> session) {
    auto project = co_await session->state().project.project.read();
    co_return project_to_text(*project);
}

}  // namespace

Result<std::string> validate_text(std::string_view text) {
    auto file = parse_text(text);
    if (!file) return std::unexpected(std::move(file.error()));
    auto reply = taviklang::linter::diagnostics_json(taviklang::linter::lint(*file));
    if (!reply) return std::unexpected(TavikError::internal(reply.error().to_string()));
    return std::move(*reply);
}

Result<types::ProjectState> project_from_text(std::string_view text) {
    auto file = parse_text(text);
    if (!file) return std::unexpected(std::move(file.error()));
    auto project = bridge::ast_to_project_unconformed(*file);
    if (!project) return std::unexpected(project.error().to_tavik_error());
    bridge::finish_ast_import(*project, nullptr);
    return std::move(*project);
}

Result<std::string> project_to_text(const types::ProjectState& project) {
    auto file = bridge::project_to_ast_for_legacy_save(project);
    if (!file) return std::unexpected(file.error().to_tavik_error());
    return taviklang::printer::print(*file);
}

std::expected<taviklang::ast::TavikFile, std::string> lint_tree(const types::ProjectState& project) {
    auto file = bridge::project_to_ast_inner(project, true, false);
    if (!file) return std::unexpected(file.error().display());
    return std::move(*file);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "validate_tavik_text", &validate_tavik_text,
                                       ipc::arg::json<std::string>("text"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "import_tavik_text", &import_tavik_text,
                                       ipc::arg::session("state"), ipc::arg::json<std::string>("text"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "export_tavik_text", &export_tavik_text, ipc::arg::session("state"));
}

Result<void> register_lint_command(ipc::CommandDispatcher& dispatcher) {
    return lint::register_lint_commands(dispatcher, &lint_tree);
}

}  // namespace tavik::commands::tavik_text
