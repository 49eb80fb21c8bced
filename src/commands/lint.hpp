#pragma once
// lint_project: the timeline-language linter's findings for the project
// open in the calling window, for the page's problems list.
//
// The project reaches the linter as a single-file syntax tree: the active
// sequence as the document's top-level tracks, every other sequence as a
// `sequence` block. Building that tree is the project model bridge's work;
// the command takes it through a conversion function and is registered only
// by whoever provides one.
//
//   commands::lint::register_lint_commands(dispatcher, &single_file_tree);

#include <expected>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "taviklang/ast/document.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::lint {

// The project's single-file syntax tree, or the conversion error's message.
using ProjectToAst = std::function<std::expected<taviklang::ast::TavikFile, std::string>(const types::ProjectState&)>;

// The reply for one project state: the findings as a compact JSON array of
// {"level","message"} in lint order, or EditRejected "Failed to build AST for
// lint: …" when the tree cannot be built. Never writes to the project.
Result<std::string> lint_reply(const types::ProjectState& project, const ProjectToAst& convert);

// Gives the compiled command `lint_project` its body. The body reads the
// calling window's session and holds the project's read lock from the
// conversion until the findings are written.
Result<void> register_lint_commands(ipc::CommandDispatcher& dispatcher, ProjectToAst convert);

}  // namespace tavik::commands::lint
