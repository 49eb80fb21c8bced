#pragma once
// The page's commands for a timeline written as one timeline-language text:
// `validate_tavik_text` lints a text without touching any project,
// `import_tavik_text` makes a text the calling window's project, and
// `export_tavik_text` answers that project as one text. This module also
// gives `lint_project` the bridge's single-file tree of the open project.
//
//   commands::tavik_text::register_commands(dispatcher);
//   commands::tavik_text::register_lint_command(dispatcher);

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "taviklang/ast/document.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::tavik_text {

// The findings for a text as the compact JSON array of {"level","message"}
// in lint order; EditRejected "Parse error: …" when the text does not parse.
Result<std::string> validate_text(std::string_view text);

// A text as a new project: parsed, converted and finished without a sidecar.
// EditRejected "Parse error: …" for a syntax error, ProjectCorrupted
// "Bridge conversion error: …" for a document that is not a project.
Result<types::ProjectState> project_from_text(std::string_view text);

// The project as the single-file text (see bridge::project_to_ast_for_legacy_save).
Result<std::string> project_to_text(const types::ProjectState& project);

// The tree `lint_project` checks: the main sequence's tracks at the top
// level, every other sequence as a block in project order; the conversion
// error's display text otherwise.
std::expected<taviklang::ast::TavikFile, std::string> lint_tree(const types::ProjectState& project);

// Binds `validate_tavik_text`, `import_tavik_text` and `export_tavik_text`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

// Registers `lint_project` with `lint_tree` as its conversion.
Result<void> register_lint_command(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::tavik_text
