#include "commands/lint.hpp"

#include <memory>
#include <utility>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "runtime/runtime.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/linter/linter.hpp"
#include "types/project.hpp"

namespace tavik::commands::lint {
namespace {

// The read lock is held from the conversion until the findings are written,
// so edits wait and the linter sees one state of the project.
runtime::Task<Result<std::string>> lint_under_read_lock(std::shared_ptr<state::ProjectSession> session,
                                                        const ProjectToAst& convert) {
    auto project = co_await session->state().project.project.read();
    co_return lint_reply(*project, convert);
}

// Parameters are copied into the task, so it owns the conversion it uses.
runtime::Task<ipc::Answer> lint_command(const ipc::IpcCall& call, std::shared_ptr<const ProjectToAst> convert) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    Result<std::string> reply = co_await lint_under_read_lock(std::move(*session), *convert);
    if (!reply) co_return ipc::error_failure(reply.error());
    co_return ipc::AnswerJson{std::move(*reply)};
}

}  // namespace

Result<std::string> lint_reply(const types::ProjectState& project, const ProjectToAst& convert) {
    std::expected<taviklang::ast::TavikFile, std::string> tree = convert(project);
    if (!tree) return std::unexpected(TavikError::edit_rejected("Failed to build AST for lint: " + tree.error()));
    auto text = taviklang::linter::diagnostics_json(taviklang::linter::lint(*tree));
    if (!text) return std::unexpected(TavikError::internal(text.error().to_string()));
    return std::move(*text);
}

Result<void> register_lint_commands(ipc::CommandDispatcher& dispatcher, ProjectToAst convert) {
    auto shared = std::make_shared<const ProjectToAst>(std::move(convert));
    return ipc::register_async_handler(dispatcher, "lint_project",
                                       [shared](const ipc::IpcCall& call) { return lint_command(call, shared); });
}

}  // namespace tavik::commands::lint
