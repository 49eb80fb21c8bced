#include "taviklang/linter/diagnostic.hpp"

#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<taviklang::linter::LintLevel>
    : tavik::json::Enum<taviklang::linter::LintLevel, "LintLevel"> {
    using L = taviklang::linter::LintLevel;
    static constexpr auto variants =
        names<L>({{L::Error, "error"}, {L::Warning, "warning"}, {L::Info, "info"}});
};

template <>
struct tavik::json::Codec<taviklang::linter::LintDiagnostic>
    : tavik::json::Record<taviklang::linter::LintDiagnostic, "LintDiagnostic"> {
    using T = taviklang::linter::LintDiagnostic;
    static constexpr auto fields = std::tuple{field<"level">(&T::level), field<"message">(&T::message)};
};

namespace taviklang::linter {

std::string_view level_word(LintLevel level) {
    switch (level) {
        case LintLevel::Error: return "error";
        case LintLevel::Warning: return "warning";
        case LintLevel::Info: return "info";
    }
    return "error";
}

LintDiagnostic to_lint_diagnostic(const Diagnostic& diagnostic) {
    return LintDiagnostic{static_cast<LintLevel>(diagnostic.level), diagnostic.message};
}

tavik::json::Result<std::string> diagnostics_json(const std::vector<Diagnostic>& diagnostics) {
    std::vector<LintDiagnostic> page;
    page.reserve(diagnostics.size());
    for (const Diagnostic& d : diagnostics) page.push_back(to_lint_diagnostic(d));
    return tavik::json::to_text(page);
}

}  // namespace taviklang::linter
