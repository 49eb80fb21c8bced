// Golden cases of the linter, one file per check family: each case is a
// small document and the findings it must give, one "level message" line
// each, in lint order. A case without lines is a clean document.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/linter/linter.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::linter {
namespace {

struct LintCase {
    std::string file;
    std::string name;
    std::string input;
    std::vector<std::string> expected;
};

std::filesystem::path lint_dir() { return std::filesystem::path(TAVIK_TEST_DATA_DIR).parent_path() / "taviklang" / "lint"; }

std::vector<LintCase> load_cases(const std::string& only = {}) {
    std::vector<LintCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(lint_dir())) {
        if (entry.path().extension() == ".txt" && (only.empty() || entry.path().filename() == only)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        LintCase* current = nullptr;
        bool in_expected = false;
        while (std::getline(in, line)) {
            if (line.starts_with("=== ")) {
                cases.push_back(LintCase{path.filename().string(), line.substr(4), {}, {}});
                current = &cases.back();
                in_expected = false;
            } else if (!current) {
                continue;  // the file's own notes
            } else if (line == "---" && !in_expected) {
                in_expected = true;
            } else if (in_expected) {
                if (!line.empty()) current->expected.push_back(line);
            } else {
                current->input += line + "\n";
            }
        }
    }
    return cases;
}

std::string line_of(const Diagnostic& d) {
    const std::string_view level = d.level == Severity::Error ? "error" : d.level == Severity::Warning ? "warning" : "info";
    return std::string(level) + " " + d.message;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::vector<std::string> lint_lines(const std::string& text, std::string* error) {
    auto file = parser::parse(text);
    if (!file) {
        *error = file.error().to_string();
        return {};
    }
    std::vector<std::string> lines;
    for (const Diagnostic& d : lint(*file)) lines.push_back(line_of(d));
    return lines;
}

TEST(LintGolden, EveryCaseGivesItsFindingsInOrder) {
    const std::vector<LintCase> cases = load_cases();
    ASSERT_GT(cases.size(), 20u);
    for (const LintCase& c : cases) {
        if (c.file == "order.txt") continue;  // its own test below
        SCOPED_TRACE(c.file + ": " + c.name);
        std::string error;
        const std::vector<std::string> got = lint_lines(c.input, &error);
        if (!error.empty()) {
            ADD_FAILURE() << error << "\n" << c.input;
            continue;
        }
        EXPECT_EQ(joined(got), joined(c.expected));
    }
}

// The order document triggers each of the 40 steps at least once; its
// expected list is the contract of the step order.
TEST(LintGolden, OrderDocumentReachesEveryStep) {
    const std::vector<LintCase> cases = load_cases("order.txt");
    ASSERT_EQ(cases.size(), 1u);
    std::string error;
    const std::vector<std::string> got = lint_lines(cases[0].input, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(joined(got), joined(cases[0].expected));
}

}  // namespace
}  // namespace taviklang::linter
