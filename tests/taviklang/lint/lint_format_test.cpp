// The message placeholders against python3 as the oracle, and the page's
// JSON form of the findings.
#include <string>

#include <gtest/gtest.h>

#include "taviklang/linter/diagnostic.hpp"
#include "taviklang/linter/format.hpp"

namespace taviklang::linter {
namespace {

// Expected strings computed with python3 and pasted:
//   plain(x): format(Decimal(repr(x)), 'f') with a trailing ".0…" removed
//             (repr with its exponent expanded; "-0" for negative zero)
//   format(x, '.0f'), format(x, '.1f'), format(x, '.2f')
// The table holds ties that round to even on the exact binary value (0.25,
// 2.5, 0.125), values just off a tie (0.05, 2.675, 0.15, 1.005), negative
// zero and values past 2^53 that other formatters write with an exponent.
struct NumberCase {
    double value;
    const char* plain;
    const char* f0;
    const char* f1;
    const char* f2;
};
constexpr NumberCase kNumbers[] = {
    {0.0, "0", "0", "0.0", "0.00"},
    {-0.0, "-0", "-0", "-0.0", "-0.00"},
    {0.5, "0.5", "0", "0.5", "0.50"},
    {-1.25, "-1.25", "-1", "-1.2", "-1.25"},
    {2.0, "2", "2", "2.0", "2.00"},
    {0.1, "0.1", "0", "0.1", "0.10"},
    {0.3333333333333333, "0.3333333333333333", "0", "0.3", "0.33"},
    {0.05, "0.05", "0", "0.1", "0.05"},
    {0.25, "0.25", "0", "0.2", "0.25"},
    {2.5, "2.5", "2", "2.5", "2.50"},
    {2.675, "2.675", "3", "2.7", "2.67"},
    {1e+16, "10000000000000000", "10000000000000000", "10000000000000000.0", "10000000000000000.00"},
    {1.5e+16, "15000000000000000", "15000000000000000", "15000000000000000.0", "15000000000000000.00"},
    {1e+22, "10000000000000000000000", "10000000000000000000000", "10000000000000000000000.0",
     "10000000000000000000000.00"},
    {1.2345678901234568e+17, "123456789012345680", "123456789012345680", "123456789012345680.0",
     "123456789012345680.00"},
    {2.5e-07, "0.00000025", "0", "0.0", "0.00"},
    {1e-07, "0.0000001", "0", "0.0", "0.00"},
    {-3.5, "-3.5", "-4", "-3.5", "-3.50"},
    {0.15, "0.15", "0", "0.1", "0.15"},
    {1.005, "1.005", "1", "1.0", "1.00"},
    {0.125, "0.125", "0", "0.1", "0.12"},
};

TEST(LintFormat, NumbersMatchPython) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(message("{}", {c.value}), c.plain);
        EXPECT_EQ(message("{:.0}", {c.value}), c.f0);
        EXPECT_EQ(message("{:.1}", {c.value}), c.f1);
        EXPECT_EQ(message("{:.2}", {c.value}), c.f2);
    }
}

// Extremes, from python3: plain(5e-324) is "0." + 323 zeros + "5";
// plain(1.5e300) is "15" + 299 zeros; format(1.5e300, '.1f') has the exact
// binary value's 301 digits, which begin "1500000000000000078757" and end ".0".
TEST(LintFormat, ExtremeMagnitudesStayOutOfExponentForm) {
    EXPECT_EQ(message("{}", {5e-324}), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(message("{}", {1.5e300}), "15" + std::string(299, '0'));
    const std::string fixed = message("{:.1}", {1.5e300});
    EXPECT_EQ(fixed.size(), 303u);
    EXPECT_TRUE(fixed.starts_with("1500000000000000078757")) << fixed;
    EXPECT_TRUE(fixed.ends_with(".0"));
}

TEST(LintFormat, PlaceholdersFillInOrderAndLeaveOtherBracesAlone) {
    EXPECT_EQ(message("Clip @{}: in ({:.1}s) must be less than out ({:.1}s)", {"a b", 5.0, 2.0}),
              "Clip @a b: in (5.0s) must be less than out (2.0s)");
    EXPECT_EQ(message("Clip @{}: position requires project { width / height } to define the canvas size", {"x"}),
              "Clip @x: position requires project { width / height } to define the canvas size");
    EXPECT_EQ(message("mask[{}] has {} points", {std::size_t{1}, 2}), "mask[1] has 2 points");
    // A text is never read as a number, whatever it holds.
    EXPECT_EQ(message("@{}", {"{}"}), "@{}");
    // Missing arguments leave their placeholders; extra ones are dropped.
    EXPECT_EQ(message("{} and {:.1}", {"one"}), "one and {:.1}");
    EXPECT_EQ(message("{}", {"one", "two"}), "one");
}

TEST(LintDiagnostics, PageFormIsCompactLevelThenMessageInOrder) {
    const std::vector<Diagnostic> found{
        {ast::Span{1, 2}, "Clip @a: \"quoted\" \u2013 dash", Severity::Warning},
        {std::nullopt, "first error", Severity::Error},
        {std::nullopt, "note", Severity::Info},
    };
    const auto text = diagnostics_json(found);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "[{\"level\":\"warning\",\"message\":\"Clip @a: \\\"quoted\\\" \u2013 dash\"},"
              "{\"level\":\"error\",\"message\":\"first error\"},{\"level\":\"info\",\"message\":\"note\"}]");
    EXPECT_EQ(diagnostics_json({}).value(), "[]");
    EXPECT_EQ(to_lint_diagnostic(found[0]), (LintDiagnostic{LintLevel::Warning, found[0].message}));
}

}  // namespace
}  // namespace taviklang::linter
