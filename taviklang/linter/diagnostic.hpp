#pragma once
// One lint finding and the form the page receives. A finding's message is
// final English text; its span is set by the few checks that can point at a
// node (masks, effect order, timeline coordinates) and only when the node
// came from text.
//
//   std::vector<Diagnostic> found = lint(file);
//   std::string reply = diagnostics_json(found);   // [{"level":"error","message":"…"}]

#include <optional>
#include <string>
#include <vector>

#include "taviklang/ast/time.hpp"
#include "utils/json/json_error.hpp"

namespace taviklang::linter {

enum class Severity { Error, Warning, Info };

struct Diagnostic {
    std::optional<ast::Span> span;
    std::string message;
    Severity level = Severity::Error;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The page's form: same members in the same order as Severity.
enum class LintLevel { Error, Warning, Info };

struct LintDiagnostic {
    LintLevel level = LintLevel::Error;
    std::string message;
    friend bool operator==(const LintDiagnostic&, const LintDiagnostic&) = default;
};

// "error", "warning", "info".
std::string_view level_word(LintLevel level);

// Same level and message; the span is dropped.
LintDiagnostic to_lint_diagnostic(const Diagnostic& diagnostic);

// The compact JSON array of the findings in the given order, each
// {"level":…,"message":…}. Fails only on a message that is not UTF-8 (a
// name taken from a tree built in memory).
tavik::json::Result<std::string> diagnostics_json(const std::vector<Diagnostic>& diagnostics);

}  // namespace taviklang::linter
