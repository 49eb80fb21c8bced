// Golden cases: each is a few lines of input and the canonical print (or the
// error) that reading it must give. Every expected print must also be a
// fixed point: reading and printing it again gives the same text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "taviklang/printer/golden_cases.hpp"

namespace taviklang::printer {
namespace {

std::string read_and_print(const std::string& input) {
    auto file = parser::parse(input);
    if (!file) return "error: " + file.error().to_string() + "\n";
    return print(*file);
}

TEST(Golden, EveryCaseGivesItsExpectedText) {
    const std::vector<GoldenCase> cases = load_cases();
    ASSERT_GT(cases.size(), 10u);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.name);
        EXPECT_EQ(read_and_print(c.input), c.expected);
        if (!c.expected.starts_with("error: ")) {
            EXPECT_EQ(read_and_print(c.expected), c.expected) << "the canonical text is not a fixed point";
        }
    }
}

}  // namespace
}  // namespace taviklang::printer
